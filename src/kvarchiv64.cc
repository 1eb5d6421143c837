// libkvarchiv64.so is assembled from the subsystem libraries; the exported functions live in api/.
// The library has no start-up or shut-down work and no global objects of its own.
