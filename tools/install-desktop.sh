#!/usr/bin/env bash
# Declares the reader to the desktop for the current user: its document
# types, the ".xdf" type and the "pelkin" link scheme.
# Usage: tools/install-desktop.sh /absolute/path/to/quillnest
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(readlink -f "$1")
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/mime/packages" "$data/icons/hicolor/scalable/apps"
sed "s|@QN_BINARY@|\"$bin\"|" "$here/resources/desktop/quillnest.desktop.in" > "$data/applications/quillnest.desktop"
cp "$here/resources/desktop/quillnest-xdf.xml" "$data/mime/packages/quillnest-xdf.xml"
cp "$here/resources/images/quillnest.svg" "$data/icons/hicolor/scalable/apps/quillnest.svg"
if command -v update-mime-database >/dev/null; then update-mime-database "$data/mime" >/dev/null 2>&1 || true; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database "$data/applications" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default quillnest.desktop x-scheme-handler/pelkin >/dev/null 2>&1 || true; fi
