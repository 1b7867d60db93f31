#!/bin/sh
# What watching a job costs (the worker thread, the progress counters, the Cancel polls):
# extraction and creation through tar32 and ZIP32 with two
# builds, on many small files and on one large file.
#
#   bench/progress.sh OLD_BUILD_DIR NEW_BUILD_DIR
#
# Each BUILD_DIR holds lib/brenvik/{tar32,zip32j,ZIP32}.so. FILES (default 20000), BIG_MIB
# (default 1024), REPS (default 7, best time kept; the builds alternate per repetition), MEASURE
# (cpu: user + system time of the call, the default; wall: wall time; instructions: the
# instructions the call executes in user space, all threads, counted by callgrind: the same
# figure on every run whatever else the machine does, so REPS is 1).
# Prints one Markdown table. No display is used (DISPLAY unset), stderr is not a terminal.
set -eu
FILES=${FILES:-20000}
BIG_MIB=${BIG_MIB:-1024}
REPS=${REPS:-7}
MEASURE=${MEASURE:-cpu}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
unset DISPLAY WAYLAND_DISPLAY

python3 - "$WORK/small" "$FILES" <<'PYEOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%02d" % (i % 50), "e%d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("line %d\n" % i * (1 + i % 40))
PYEOF
mkdir -p "$WORK/big"
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom > "$WORK/big/large.bin"
tar -cf "$WORK/small.tar" -C "$WORK/small" .
tar -cf "$WORK/big.tar" -C "$WORK/big" .
printf '*\r\n' > "$WORK/list"

cat > "$WORK/call.py" <<'PYEOF'
import ctypes, resource, sys, time
lib = ctypes.CDLL(sys.argv[1])
entry = getattr(lib, sys.argv[2])
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
t, c = time.perf_counter(), cpu()
r = entry(0, sys.argv[3].encode(), None, 0)
# CPU time (user + system, every thread): what the job costs, less disturbed than wall time
# by other work on a shared machine; MEASURE=wall for wall time.
print("%.4f" % ((time.perf_counter() - t) if sys.argv[4] == "wall" else (cpu() - c)))
sys.exit(0 if r == 0 else 1)
PYEOF

# A C caller for the instruction count: callgrind then counts the library, not an interpreter.
cat > "$WORK/call.c" <<'CEOF'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
int main(int argc, char **argv) {
    (void)argc;
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) { fprintf(stderr, "%s\n", dlerror()); return 2; }
    int32_t (*entry)(int32_t, const char *, char *, uint32_t) =
        (int32_t (*)(int32_t, const char *, char *, uint32_t))dlsym(lib, argv[2]);
    return entry && entry(0, argv[3], NULL, 0) == 0 ? 0 : 1;
}
CEOF
if [ "$MEASURE" = instructions ]; then
  cc -O2 -o "$WORK/call" "$WORK/call.c" -ldl
  REPS=1
fi

# One measurement of a call: seconds, or instructions.
measure() {
  if [ "$MEASURE" = instructions ]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$WORK/call" "$@" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }'
  else
    python3 "$WORK/call.py" "$@" "$MEASURE"
  fi
}

# run NAME SO ENTRY LINE-WITH-@OUT@ : best time per build
run() {
  name=$1 so=$2 entry=$3 line=$4
  bestA="" bestB=""
  for i in $(seq "$REPS"); do
    for which in A B; do
      if [ $which = A ]; then B=$OLD; else B=$NEW; fi
      rm -rf "$WORK/x"; mkdir "$WORK/x"; sync
      l=$(printf '%s' "$line" | sed "s|@OUT@|$WORK/x|g")
      t=$(measure "$B/lib/brenvik/$so" "$entry" "$l")
      if [ $which = A ]; then
        if [ -z "$bestA" ] || awk "BEGIN { exit !($t < $bestA) }"; then bestA=$t; fi
      else
        if [ -z "$bestB" ] || awk "BEGIN { exit !($t < $bestB) }"; then bestB=$t; fi
      fi
    done
  done
  awk -v n="$name" -v a="$bestA" -v b="$bestB" \
    -v f="$([ "$MEASURE" = instructions ] && echo "%.0f" || echo "%.4f s")" \
    'BEGIN { printf "| %s | " f " | " f " | %+.2f%% |\n", n, a, b, (b - a) * 100 / a }'
}

OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
echo "| job ($MEASURE, best of $REPS) | $1 | $2 | change |"
echo "|---|---|---|---|"
run "extract $FILES small files (tar)" tar32.so Tar "-x  $WORK/small.tar @OUT@/ *"
run "extract $BIG_MIB MiB file (tar)" tar32.so Tar "-x  $WORK/big.tar @OUT@/ *"
run "create tar of $FILES small files" tar32.so Tar "-c  @OUT@/a.tar $WORK/small/ @$WORK/list"
run "create tar of a $BIG_MIB MiB file" tar32.so Tar "-c  @OUT@/a.tar $WORK/big/ @$WORK/list"
run "create zip -0 of $FILES small files" zip32j.so Zip "-r -0  @OUT@/a $WORK/small/ @$WORK/list"
run "create zip -0 of a $BIG_MIB MiB file" zip32j.so Zip "-r -0  @OUT@/a $WORK/big/ @$WORK/list"
