#!/bin/sh
# A whole fib game through the headless frontend, every call a process, for
# one or more build trees in one run:
#   bench/vm/fib_whole.sh [-n N] [-c CPU] [-r ROUNDS] [-t] BUILD...
# For each build tree (its tools/qasm/qasm, tools/qrun/qrun and
# core/quenlo_libretro.so): the instructions of fib(N) (default 27) net of
# fib(1), counted by callgrind (-t skips them), and the nanoseconds a call of
# fib(30) net of fib(1), the best of ROUNDS (default 5) runs pinned to CPU
# (default 2), the trees taking turns.
set -e
n=27 cpu=2 rounds=5 timed_only=0
while getopts n:c:r:t o; do
    case $o in
    n) n=$OPTARG ;;
    c) cpu=$OPTARG ;;
    r) rounds=$OPTARG ;;
    t) timed_only=1 ;;
    *) exit 1 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-n N] [-c CPU] [-r ROUNDS] [-t] BUILD..." >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fib(k) makes 2 fib(k + 1) - 1 calls.
calls() {
    a=0 b=1 i=0
    while [ $i -lt $(($1 + 1)) ]; do t=$((a + b)); a=$b; b=$t; i=$((i + 1)); done
    echo $((2 * a - 1))
}

k=0
for b in "$@"; do
    k=$((k + 1))
    for m in 1 $n 30; do
        sed "s/PUSH 30/PUSH $m/" "$here/fib.qasm" > "$work/fib$m.qasm"
        "$b/tools/qasm/qasm" -I "$here/../../tools/qasm" -o "$work/fib${m}_$k.dcb" "$work/fib$m.qasm"
    done
done

if [ $timed_only = 0 ]; then
    k=0
    for b in "$@"; do
        k=$((k + 1))
        for m in 1 $n; do
            valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
                "$b/tools/qrun/qrun" -q -n 100000 "$b/core/quenlo_libretro.so" "$work/fib${m}_$k.dcb" \
                > /dev/null 2> "$work/cg$m.log" || true
        done
        lo=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/cg1.log")
        hi=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/cg$n.log")
        echo "$b: fib($n) $hi instructions, fib(1) $lo, net $((hi - lo))"
    done
fi

now() { date +%s%N; }
c30=$(calls 30)
k=0
for b in "$@"; do k=$((k + 1)); eval "best$k=999999999999"; done
r=0
while [ $r -lt $rounds ]; do
    k=0
    for b in "$@"; do
        k=$((k + 1))
        t0=$(now); taskset -c $cpu sh -c "\"$b/tools/qrun/qrun\" -q -n 100000 \"$b/core/quenlo_libretro.so\" \"$work/fib1_$k.dcb\" >/dev/null 2>&1 || true"; t1=$(now)
        taskset -c $cpu sh -c "\"$b/tools/qrun/qrun\" -q -n 100000 \"$b/core/quenlo_libretro.so\" \"$work/fib30_$k.dcb\" >/dev/null 2>&1 || true"; t2=$(now)
        net=$(( (t2 - t1) - (t1 - t0) ))
        eval "[ $net -lt \$best$k ] && best$k=$net" || true
    done
    r=$((r + 1))
done
k=0
for b in "$@"; do
    k=$((k + 1))
    eval "t=\$best$k"
    echo "$b: fib(30) $(awk "BEGIN { printf \"%.2f\", $t / $c30 }") ns a call net of fib(1) (best of $rounds, cpu $cpu)"
done
