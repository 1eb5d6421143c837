# The bench table as a chart: ours against the peers and the bounds, per mode. Called by
# archive_bench.sh with table, targets (data files of bench_archive --plot), png (the output) and
# size, big (MiB of the table and of the big file).
set terminal pngcairo size 1800,1300 font ",10"
set output png
set datafile separator "\t"
set datafile missing "NaN"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [1:30000]
set ylabel "MiB/s of content (log scale)"
set grid ytics
set key inside top left horizontal maxrows 1 samplen 2 font ",9"
set xtics rotate by -45 font ",9" nomirror
set multiplot layout 2,2 title "make bench: throughput per mode (medians of rounds in turn)"
set title "Encoders, ".size." MiB of random data and of text"
plot for [c=2:5] table index 0 using c:xtic(1) title columnheader(c)
set title "Decoders, ".size." MiB"
plot for [c=2:6] table index 1 using c:xtic(1) title columnheader(c)
set title "Encoders: one big file (".big." MiB of text) and 1,000 small files, 1 thread and all cores"
plot for [c=2:5] targets index 0 using c:xtic(1) title columnheader(c)
set title "Decoders: one big file (".big." MiB), 1 thread and all cores"
plot for [c=2:5] targets index 1 using c:xtic(1) title columnheader(c)
unset multiplot
