#!/usr/bin/env bash
# Makes the word-recall corpus for the OCR detection size: 800x200 screen
# pictures, the size of the first OCR stage, of known English text drawn by
# real programs on a virtual X server (a terminal, a browser page, a PDF page
# rendered by poppler, an editor), 9-16 px text on light and dark
# backgrounds. Each NAME.png has a NAME.txt beside it holding the text drawn.
# Usage: corpus.sh OUT_DIR (BUILD_DIR as for the other benchmarks).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
out=${1:?usage: corpus.sh OUT_DIR}
tool=$BUILD_DIR/bin/bench_ocr
mkdir -p "$out"
for cmd in Xvfb xdpyinfo xterm yad pdftoppm; do
  command -v "$cmd" >/dev/null || { echo "corpus.sh: $cmd is missing" >&2; exit 1; }
done
# The browser page needs a browser, which the setup does not install.
kinds="terminal pdf editor"
if command -v chromium >/dev/null; then
  kinds="terminal browser pdf editor"
else
  echo "corpus.sh: no chromium, so no browser pages" >&2
fi

work=$(mktemp -d)
display=
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display NO_AT_BRIDGE=1 QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='*.debug=false'

# Text of one picture: lines of words from a fixed list, different for each
# seed, each line short enough to fit the strip at the given pixel size.
make_text() {
  local seed=$1 px=$2
  awk -v seed="$seed" -v px="$px" 'BEGIN {
    n = split("the of and a to in is you that it he was for on are as with his they at be this have from " \
      "or one had by word but not what all were we when your can said there use an each which she do how " \
      "their if will up other about out many then them these so some her would make like him into time has " \
      "look two more write go see number no way could people my than first water been call who oil its now " \
      "find long down day did get come made may part over new sound take only little work know place year " \
      "live me back give most very after thing our just name good sentence man think say great where help " \
      "through much before line right too mean old any same tell boy follow came want show also around form " \
      "three small set put end does another well large must big even such because turn here why ask went men " \
      "read need land different home us move try kind hand picture again change off play spell air away animal " \
      "house point page letter mother answer found study still learn should America world high every near add " \
      "food between own below country plant last school father keep tree never start city earth eye light " \
      "thought head under story saw left few while along might close something seem next hard open example " \
      "begin life always those both paper together got group often run important until children side feet car " \
      "mile night walk white sea began grow took river four carry state once book hear stop without second " \
      "later miss idea enough eat face watch far Indian really almost let above girl sometimes mountain cut " \
      "young talk soon list song being leave family dictionary pronunciation capture terminal browser window " \
      "settings function return import include pointer", w, " ")
    state = seed * 7919 + 17
    budget = int(700 / (0.62 * px))
    lines = 5
    for (l = 0; l < lines; l++) {
      line = ""
      while (1) {
        state = (state * 1103515245 + 12345) % 2147483648
        word = w[1 + int(state / 65536) % n]
        if (state % 7 == 0) word = toupper(substr(word, 1, 1)) substr(word, 2)
        if (state % 11 == 0) word = word ","
        if (length(line) + length(word) + 1 > budget) break
        line = line (line == "" ? "" : " ") word
      }
      print line "."
    }
  }'
}

# Waits for the program to draw, then keeps the strip at the top left.
grab() {
  "$tool" grab 0 0 800 200 "$1" || "$tool" grab 0 0 800 200 "$1"
}

stop_app() {
  [ -z "$app" ] || { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  app=
}

seed=0
count=0
for px in 9 10 11 12 13 14 16; do
  for theme in light dark; do
    if [ "$theme" = light ]; then fg='#1a1a1a'; bg='#ffffff'; else fg='#d8d8d8'; bg='#1e1e1e'; fi
    for kind in $kinds; do
      seed=$((seed + 1))
      name=$kind-$px-$theme
      [ -s "$out/$name.png" ] && [ -s "$out/$name.txt" ] && continue
      make_text "$seed" "$px" >"$out/$name.txt"
      case $kind in
        terminal)
          xterm -geometry 160x20+0+0 -b 6 -fa "DejaVu Sans Mono:pixelsize=$px" -fg "$fg" -bg "$bg" \
            -e sh -c "cat '$out/$name.txt'; exec sleep 600" &
          app=$!
          grab "$out/$name.png"
          stop_app
          ;;
        browser)
          {
            printf '<!doctype html><html><body style="margin:10px;background:%s;color:%s;' "$bg" "$fg"
            printf 'font:%spx/1.4 %s">\n' "$px" "$( [ $((px % 2)) -eq 0 ] && echo "'DejaVu Serif'" || echo "'DejaVu Sans'")"
            sed 's/$/<br>/' "$out/$name.txt"
            printf '</body></html>\n'
          } >"$work/page.html"
          chromium --no-sandbox --test-type --user-data-dir="$work/profile-$seed" --no-first-run --disable-gpu \
            --window-position=0,0 --window-size=1000,400 --app="file://$work/page.html" >/dev/null 2>&1 &
          app=$!
          grab "$out/$name.png"
          stop_app
          ;;
        pdf)
          "$tool" pdf "$out/$name.txt" "$work/page.pdf" "$px" "$theme"
          pdftoppm -r 96 -png -singlefile -x 0 -y 0 -W 800 -H 200 "$work/page.pdf" "$work/page"
          mv "$work/page.png" "$out/$name.png"
          ;;
        editor)
          yad --text-info --editable --show-cursor --filename="$out/$name.txt" \
            --fontname="DejaVu Sans Mono ${px}px" --fore="$fg" --back="$bg" --margins=8 \
            --geometry=1000x400+0+0 --undecorated --no-buttons >/dev/null 2>&1 &
          app=$!
          grab "$out/$name.png"
          stop_app
          ;;
      esac
      count=$((count + 1))
    done
  done
done
echo "corpus: $count new pictures in $out ($(ls "$out"/*.png | wc -l) in all)"
