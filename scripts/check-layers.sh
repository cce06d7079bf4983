#!/usr/bin/env bash
# Fails when a source includes a project folder that is not below its own.
# The layers, lowest first; folders on one line are side by side and do not
# include each other:
#   include  <- platform <- core <- data <- media scan itunes service <- server <- tools
# tests/ and bench/ may include anything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

rank() {
  case "$1" in
    include|qxml) echo 0 ;;
    platform) echo 1 ;;
    core) echo 2 ;;
    data) echo 3 ;;
    media|scan|itunes|service) echo 4 ;;
    server) echo 5 ;;
    tools) echo 6 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r file; do
  own=${file%%/*}
  [ "$own" = include ] && own=qxml
  own_rank=$(rank "$own")
  [ "$own_rank" -lt 0 ] && continue
  while IFS=: read -r line target; do
    folder=${target%%/*}
    target_rank=$(rank "$folder")
    [ "$target_rank" -lt 0 ] && continue
    if [ "$folder" = "$own" ]; then
      continue
    fi
    if [ "$own" = tools ] && [ "$folder" != qxml ] && [ "$folder" != platform ] &&
       [[ "$file" == tools/host/* ]]; then
      echo "$file:$line: the host includes $target (only qxml/ and platform/ are allowed)"
      status=1
    elif [ "$target_rank" -ge "$own_rank" ]; then
      echo "$file:$line: includes $target, which is not below $own/"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' ; true)
done < <(git ls-files -co --exclude-standard -- \
           'include/*' 'platform/*' 'core/*' 'data/*' 'media/*' 'scan/*' 'itunes/*' \
           'service/*' 'server/*' 'tools/*' | grep -E '\.(h|hpp|cc|cpp|c)$')

if [ "$status" -ne 0 ]; then
  echo "check-layers: includes run against the layers" >&2
  exit 1
fi
echo "check-layers: ok"
