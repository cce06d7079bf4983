#!/usr/bin/env bash
# Builds the library and the command-line host, then runs the host's main job:
# the library's background scan over the folder named on the command line,
# or over a sample tree of pictures, music and playlists it makes, with its
# progress on the terminal and a summary by media type.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh build -DQXML_BUILD_TESTS=OFF -DQXML_BUILD_BENCH=OFF
qxml=build/bin/qxml
if [ $# -gt 0 ]; then
  "$qxml" background --roots "$@"
else
  "$qxml" background --sample "$(mktemp -d)/sample"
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
echo "  $qxml thumbs /tmp/qxml-thumbs     # the pictures' thumbnails as JPEG files"
echo "  $qxml background --rescan --roots DIR   # again: only what changed is scanned"
