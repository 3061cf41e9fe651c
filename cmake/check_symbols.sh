#!/bin/sh
# Layers point one way in what the objects call too: no object of a layer
# names a symbol that an object of a layer above it defines (platform/ at
# the bottom, runtime/ above it, engine/ and modules/ above that, host/ on
# top). A file's layer is the last of those folder names in its path.
#
#   check_symbols.sh NM OBJECT...
#
# Prints each such reference as "file: symbol (layer)" and exits 1 when
# there is one.
nm=$1
shift
defined=$(mktemp) && undefined=$(mktemp) || exit 2
trap 'rm -f "$defined" "$undefined"' EXIT
"$nm" -A -g --defined-only "$@" >"$defined" || exit 2
"$nm" -A -u "$@" >"$undefined" || exit 2
awk '
function layer(path,    n, parts, i) {
    n = split(path, parts, "/")
    for (i = n; i >= 1; i--)
        if (parts[i] in rank) return parts[i]
    return ""
}
BEGIN { rank["platform"] = 0; rank["runtime"] = 1; rank["engine"] = 2; rank["modules"] = 2; rank["host"] = 3 }
{
    file = $1; sub(/:[^:]*$/, "", file)
    symbol = $NF
}
FNR == NR { if ($(NF - 1) != "U") owner[symbol] = layer(file); next }
{
    l = layer(file)
    if (l == "" || !(symbol in owner) || owner[symbol] == "") next
    if (rank[owner[symbol]] > rank[l]) { print file ": " symbol " (" owner[symbol] ")"; bad = 1 }
}
END { exit bad }
' "$defined" "$undefined"
