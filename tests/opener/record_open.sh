#!/bin/sh
# The test default browser. Each start leaves one file opened.* in $OPENER_DIR holding its argument
# count and its arguments, each ended by a NUL byte, exactly as it received them. The file appears
# complete (written under another name, then renamed).
set -eu
part=$(mktemp "$OPENER_DIR/.part.XXXXXX")
printf '%s\0' "$#" "$@" >"$part"
mv "$part" "$OPENER_DIR/opened.${part##*.}"
