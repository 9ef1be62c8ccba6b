#!/bin/sh
# The small icons are drawn on their pixel grid: every pixel is opaque and one
# of the icon's six colours. A picture scaled onto a grid it was not drawn for
# blends colours where its lines fall between pixels, and fails here.
#   pixel_grid.sh ICON.png...
palette="000000FF 808080FF FFFFFFFF 00FFFFFF FFFF00FF 008080FF"
status=0
for png in "$@"; do
  colours=$(convert "$png" -alpha on -unique-colors -depth 8 txt:- |
    sed -n 's/.*#\([0-9A-F]\{8\}\) .*/\1/p')
  [ -n "$colours" ] || { echo "$png: not read"; status=1; continue; }
  for colour in $colours; do
    case " $palette " in
      *" $colour "*) ;;
      *) echo "$png: blended colour #$colour"; status=1; break ;;
    esac
  done
done
exit $status
