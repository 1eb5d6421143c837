// OutputStream: one reference-counted stage of a stream chain. File content is pushed through a
// chain of stages one buffer at a time; each stage transforms or observes the bytes and pushes its
// result into the next stage.
#ifndef KVARCHIV_STREAMS_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_OUTPUT_STREAM_H_

#include <cstdint>

namespace kv {

class OutputStream {
 public:
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Adds a reference; returns the new count.
  virtual uint32_t AddRef();
  // Drops a reference; the stage destroys itself when the count reaches 0, and 0 is returned.
  virtual uint32_t Release();
  // Pushes length bytes into the stage; 0 or the code of the failure. final marks the caller's last
  // write of the stream. consumed and done (either may be null) tell the caller how much of its data
  // the stage took: a caller sets both to 0, and unless done comes back nonzero, advances by
  // consumed and writes the rest again. Cipher stages transform the caller's bytes in place.
  virtual uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) = 0;

 protected:
  // Stages are destroyed only through Release.
  virtual ~OutputStream();

  // Takes the reference a stage keeps on its next stage (null stays null).
  static OutputStream* Hold(OutputStream* next);
  // Drops that reference and clears the pointer.
  static void Drop(OutputStream*& next);
  // Writes to the next stage with null consumed and done; without a next stage the output is
  // swallowed and the write succeeds.
  static uint32_t Pass(OutputStream* next, uint8_t* data, uint32_t length, uint32_t final);

 private:
  // Plain integer: a chain is built, fed and released by one thread.
  int32_t refCount_ = 1;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_OUTPUT_STREAM_H_
