#!/bin/sh
# Draws the busy layer's animation, core/ui/resources/LOADINGBAR.gif: 48 x 18
# pixels, 8 frames of 100 ms, looping. A grey track with a darker border and
# a blue block that moves along it by 6 pixels a frame, two trailing shades
# behind it. Needs ImageMagick's convert. Run from the source tree's root.
set -eu
out=core/ui/resources/LOADINGBAR.gif
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt 8 ]; do
    x=$((2 + i * 6))
    convert -size 48x18 xc:'#f0f0f0' \
        -fill '#d8d8d8' -stroke '#808080' -draw 'roundrectangle 0,3 47,14 4,4' \
        -stroke none \
        -fill '#b8cce8' -draw "rectangle $((x - 6)),5 $((x - 1)),12" \
        -fill '#7da2d6' -draw "rectangle $((x - 3)),5 $((x - 1)),12" \
        -fill '#2f6bc0' -draw "rectangle $x,5 $((x + 9)),12" \
        +antialias -colors 16 "$work/f$i.png"
    i=$((i + 1))
done
convert -delay 10 -loop 0 -dispose none "$work"/f[0-7].png +repage "$out"
identify "$out"
