# Sourced by the benchmark scripts: makes a long 44.1 kHz stereo 320 kbit/s MP3 of noise once.
#   noise_mp3 FILE COPIES    10 minutes of noise with a slow tremolo encoded once, COPIES copies
#                            of its frames one after another (COPIES x 10 minutes)
noise_mp3() {
  local file=$1 copies=$2
  [ -f "$file" ] && return 0
  echo "making $file (10 min of noise encoded once, $copies copies of its frames)"
  local tmp="$file.tmp"
  rm -rf "$tmp" && mkdir -p "$tmp"
  sox -R -n -r 44100 -c 2 -b 16 "$tmp/part.wav" synth 600 pinknoise tremolo 0.5 3 vol 0.5
  lame --quiet -t -b 320 "$tmp/part.wav" "$tmp/part.mp3"   # -t: no Info frame between the copies
  for _ in $(seq "$copies"); do cat "$tmp/part.mp3"; done > "$file.part"
  mv "$file.part" "$file"
  rm -rf "$tmp"
}
