#!/usr/bin/env bash
# Redraws the program's pictures in resources/ from shapes and lettering only, so every
# picture the windows show is our own artwork. Needs ImageMagick's convert and the DejaVu fonts.
# The generated files are committed; run this only after changing a drawing.
set -euo pipefail
cd "$(dirname "$0")/../resources"

FONT=DejaVu-Sans
BOLD=DejaVu-Sans-Bold
OBLIQUE=DejaVu-Sans-Bold-Oblique
MONO=DejaVu-Sans-Mono

# Quality 90 without progressive encoding or EXIF keeps the files small and plainly baseline JPEG.
jpeg() { convert "$1" -strip -sampling-factor 4:2:0 -interlace none -quality 90 "$2"; }

# --- Splash: a cutter on a sheet of vinyl, its knife just finishing a star-shaped path.
convert -size 560x340 gradient:'#0d2447'-'#1d5a8a' \
  -fill '#f3f1ea' -stroke none -draw "polygon 60,210 500,210 530,318 30,318" \
  -fill none -stroke '#c23b22' -strokewidth 3 -draw "stroke-dasharray 10 6 polyline 120,300 160,232 200,300 110,256 210,256" \
  -stroke '#2b2b2b' -strokewidth 3 -draw "polyline 210,256 120,300" \
  -fill none -stroke '#c23b22' -strokewidth 3 -draw "stroke-dasharray 10 6 path 'M 300,300 C 330,220 420,220 450,300'" \
  -stroke none -fill '#3c4650' -draw "roundrectangle 24,150 536,200 10,10" \
  -fill '#5d6b78' -draw "rectangle 24,168 536,176" \
  -fill '#202830' -draw "roundrectangle 10,140 48,214 6,6" -draw "roundrectangle 512,140 550,214 6,6" \
  -fill '#e0a526' -draw "roundrectangle 196,140 250,198 6,6" \
  -fill '#aab4bd' -draw "polygon 216,198 230,198 223,224" \
  -fill '#71d16c' -draw "circle 530,150 534,150" \
  -fill white -font "$OBLIQUE" -pointsize 44 -stroke none -annotate +40+78 'Zel Vuduvo Dodud' \
  -fill '#9fc6e8' -font "$FONT" -pointsize 17 -annotate +44+112 'Vinyl cutter control, setup and service' \
  -fill '#9fc6e8' -font "$FONT" -pointsize 12 -annotate +420+332 'Harlo Quenby Systems' \
  -fill none -stroke '#9fc6e8' -strokewidth 1 -draw "rectangle 0,0 559,339" \
  /tmp/zel-splash.png
jpeg /tmp/zel-splash.png splash.jpg

# --- Calibrate to printer targets: the cutter seen from above with printed media loaded, the
# printed square's corner targets (origin lower right, scale point upper right, skew point lower
# left), the order in which calibration asks for corners (1, 2, 3) and the axis directions.
convert -size 640x420 xc:'#e9edf1' \
  -fill '#3c4650' -stroke none -draw "roundrectangle 20,20 620,70 10,10" \
  -fill '#202830' -draw "rectangle 10,14 44,76" -draw "rectangle 596,14 630,76" \
  -fill '#e0a526' -draw "roundrectangle 250,26 300,66 6,6" \
  -fill white -stroke '#8a949c' -strokewidth 2 -draw "rectangle 70,76 570,400" \
  -fill '#eef3fa' -stroke '#5b8fc9' -strokewidth 2 -draw "stroke-dasharray 8 5 rectangle 120,110 520,360" \
  -fill '#5b8fc9' -stroke none -font "$BOLD" -pointsize 16 -annotate +238+230 'printed square' \
  -fill '#5b8fc9' -font "$FONT" -pointsize 12 -annotate +214+250 '(6 x 6 calibration, 6 x 3 smart mark)' \
  -fill none -stroke black -strokewidth 3 \
  -draw "circle 520,360 530,360" -draw "line 505,360 535,360" -draw "line 520,345 520,375" \
  -draw "circle 520,110 530,110" -draw "line 505,110 535,110" -draw "line 520,95 520,125" \
  -draw "circle 120,360 130,360" -draw "line 105,360 135,360" -draw "line 120,345 120,375" \
  -draw "circle 120,110 130,110" -draw "line 105,110 135,110" -draw "line 120,95 120,125" \
  -stroke '#c23b22' -strokewidth 4 -draw "line 520,360 520,150" -draw "line 520,360 330,360" \
  -fill '#c23b22' -stroke none -draw "polygon 510,156 530,156 520,136" -draw "polygon 336,350 336,370 316,360" \
  -fill '#c23b22' -font "$BOLD" -pointsize 18 -annotate +528+160 '+X' -annotate +300+392 '+Y' \
  -fill black -font "$FONT" -pointsize 15 \
  -annotate +448+388 'Origin' -annotate +440+96 'Scale point' -annotate +90+388 'Skew point' \
  -fill '#102030' -font "$BOLD" -pointsize 20 \
  -annotate +540+352 '1' -annotate +540+102 '2' -annotate +88+102 '3' \
  -fill '#3c4650' -font "$FONT" -pointsize 13 -annotate +80+412 'Media feeds along X; the carriage moves along Y.' \
  /tmp/zel-caltoprint.png
jpeg /tmp/zel-caltoprint.png cal_to_print.jpg

# --- Tuning equation: the two servo loops, each box naming the gain edit it uses.
D=()
text() { D+=(-stroke none -fill '#102030' -font "$1" -pointsize "$2" -annotate "+$3+$4" "$5"); }
box() { # x y w h text
  D+=(-fill white -stroke '#2b4c6f' -strokewidth 2 -draw "roundrectangle $1,$2 $(($1 + $3)),$(($2 + $4)) 6,6")
  text "$FONT" 13 $(($1 + 8)) $(($2 + $4 / 2 + 5)) "$5"
}
line() { D+=(-stroke '#2b2b2b' -strokewidth 2 -draw "line $1,$2 $3,$4"); }
arrow() { # x1 y1 x2 y2, horizontal or downward
  line "$@"
  if [ "$2" -eq "$4" ]; then
    D+=(-stroke none -fill '#2b2b2b' -draw "polygon $(($3 - 9)),$(($4 - 5)) $(($3 - 9)),$(($4 + 5)) $3,$4")
  else
    D+=(-stroke none -fill '#2b2b2b' -draw "polygon $(($3 - 5)),$(($4 - 9)) $(($3 + 5)),$(($4 - 9)) $3,$4")
  fi
}
sum() { # centre x y
  D+=(-fill white -stroke '#2b2b2b' -strokewidth 2 -draw "circle $1,$2 $(($1 + 14)),$2")
  text "$BOLD" 16 $(($1 - 5)) $(($2 + 6)) "+"
}

text "$BOLD" 18 20 34 "Low gain"
box 20 60 250 40 "(reference - actual), every 500 us"
box 300 60 110 40 "x p1   P gain"
box 20 120 250 40 "velocity, every N PWM cycles"
box 300 120 160 40 "x v11   velocity gain"
arrow 270 80 300 80; arrow 270 140 300 140
line 410 80 514 80; arrow 514 80 514 96
line 460 140 514 140; line 514 140 514 124
sum 514 110
arrow 528 110 570 110
box 570 90 130 40 "x 50   total gain"
arrow 700 110 730 110
text "$BOLD" 14 736 115 "PWM %"

text "$BOLD" 18 20 214 "High gain"
box 20 240 295 40 "sum of (reference - actual), every 16 ms"
box 330 240 150 40 "limit v6   integration"
box 500 240 140 40 "x v5   integral gain"
box 20 300 295 40 "(reference - actual), every 500 us"
box 330 300 110 40 "x p3   P gain"
box 20 360 295 40 "velocity, every N PWM cycles"
box 330 360 160 40 "x p4   velocity gain"
arrow 315 260 330 260; arrow 480 260 500 260
arrow 315 320 330 320; arrow 315 380 330 380
line 640 260 670 260; arrow 670 260 670 306
line 440 320 656 320
line 490 380 670 380; line 670 380 670 334
sum 670 320
arrow 684 320 700 320
box 700 300 120 40 "x p2   total gain"
arrow 760 340 760 372
text "$BOLD" 14 736 392 "PWM %"
convert -size 840x410 xc:'#f4f6f8' "${D[@]}" /tmp/zel-tuning.png
jpeg /tmp/zel-tuning.png tuning_equation.jpg

# --- Large icon: the knife head over a cut curve.
convert -size 256x256 xc:none \
  -fill '#1d5a8a' -stroke none -draw "roundrectangle 8,8 248,248 40,40" \
  -fill '#f3f1ea' -draw "rectangle 36,150 220,220" \
  -fill none -stroke '#c23b22' -strokewidth 10 -draw "path 'M 50,210 C 90,140 150,230 200,170'" \
  -stroke none -fill '#e0a526' -draw "roundrectangle 150,40 214,120 10,10" \
  -fill '#aab4bd' -draw "polygon 170,120 194,120 200,166" \
  -fill white -font "$BOLD" -pointsize 64 -annotate +30+104 'Z' \
  zel-vuduvo-dodud-256.png
rm -f /tmp/zel-splash.png /tmp/zel-caltoprint.png /tmp/zel-tuning.png
