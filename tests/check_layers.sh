#!/usr/bin/env bash
# check_layers.sh SOURCE_ROOT [QT_WIDGETS_INCLUDE_DIR]
# The layering rules that the include roots cannot see: operating-system
# headers only in platform/, and no widgets below the presentation layers.
set -uo pipefail
root=${1:?usage: check_layers.sh SOURCE_ROOT [QT_WIDGETS_INCLUDE_DIR]}
widgets_dir=${2:-}
cd "$root" || exit 2
status=0

# Folders whose code ships; tests, benchmarks and tools talk to the system
# directly on purpose.
shipped=(core protocol platform lexicon capture ui account app update updater server)
existing=()
for d in "${shipped[@]}"; do [ -d "$d" ] && existing+=("$d"); done

os_headers='(windows|winuser|winbase|shlobj|shellapi|objbase|oleacc|bcrypt|dpapi|sapi|uiautomation[a-z]*|unistd|fcntl|dlfcn|pthread|signal|poll|sched|pwd|dirent|termios|spawn|netdb|syslog|glib|gio/[a-z]+|libsecret/[a-z]+|espeak-ng/[a-z_]+)\.h|(sys|X11|xcb|atspi|netinet|arpa|dbus|linux)/'
hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${os_headers})" \
         --include='*.h' --include='*.cpp' --include='*.c' "${existing[@]}" | grep -v '^platform/')
if [ -n "$hits" ]; then
  echo "operating-system headers outside platform/:"
  echo "$hits"
  status=1
fi

if [ -n "$widgets_dir" ] && [ -d "$widgets_dir" ]; then
  names=$(ls "$widgets_dir" | grep -E '^Q[A-Za-z0-9]+$' | paste -sd'|')
  below=()
  for d in core protocol lexicon; do [ -d "$d" ] && below+=("$d"); done
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/.*|(${names}))>" \
           --include='*.h' --include='*.cpp' "${below[@]}")
  if [ -n "$hits" ]; then
    echo "Qt Widgets below the presentation layers (core/, protocol/, lexicon/):"
    echo "$hits"
    status=1
  fi
fi

[ $status -eq 0 ] && echo "layers: clean"
exit $status
