#!/usr/bin/env bash
# Builds the library and the command-line host, then runs the host's main job:
# the library's background scan over the folder named on the command line,
# or over a sample tree of pictures, music, videos and playlists it makes,
# with its progress on the terminal and a summary by media type.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh build -DQXML_BUILD_TESTS=OFF -DQXML_BUILD_BENCH=OFF
qxml=build/bin/qxml
if [ $# -gt 0 ]; then
  "$qxml" background --roots "$@"
else
  sample="$(mktemp -d)/sample"
  # The host writes the pictures, music and playlists; ffmpeg (a tool the
  # set-up installs) adds a few short videos in folders of their own.
  mkdir -p "$sample/Videos/2023" "$sample/Videos/Holidays"
  for i in 1 2 3; do
    ext=mp4
    [ "$i" = 3 ] && ext=mkv
    dir=2023
    [ "$i" = 3 ] && dir=Holidays
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=$((2 * i)):size=480x270:rate=25" \
      -f lavfi -i "sine=frequency=$((220 * i)):duration=$((2 * i))" \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$sample/Videos/$dir/clip$i.$ext"
  done
  "$qxml" background --sample "$sample"
fi
echo
echo "The catalogue holds:"
for table in PictureInfo MusicInfo VideoInfo MediaPlayListInfo PlaylistInfo; do
  n=$("$qxml" query "SELECT COUNT(*) AS COUNT FROM $table" | sed -n 's/^row 1: COUNT=//p')
  printf '  %-18s %s rows\n' "$table" "${n:-0}"
done
echo
echo "Look at it with:"
echo "  $qxml query \"SELECT mediaFullPath, ResolutionX, ResolutionY FROM PictureInfo\""
echo "  $qxml query \"SELECT title, artist, album, mediaDuration FROM MusicInfo\""
echo "  $qxml query \"SELECT mediaFullPath, mediaDuration, width, height FROM VideoInfo\""
echo "  $qxml thumbs /tmp/qxml-thumbs     # the pictures' thumbnails as JPEG files"
echo "  $qxml background --rescan --roots DIR   # again: only what changed is scanned"
