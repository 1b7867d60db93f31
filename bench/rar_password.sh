#!/bin/sh
# What an encrypted RAR costs once its password is typed: our readers (the key derivation, the
# check value, decryption and decoding; build/bin/rar_password_bench) beside unar -p on the same
# fixtures, mean CPU time (task-clock) of 10 runs; and the RAR5 key derivation alone (2^15
# rounds, three PBKDF2-HMAC-SHA256 chains of libcrypto). Usage: bench/rar_password.sh [build]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
fx=$src/archivers/rar/tests/fixtures
bench=$build/bin/rar_password_bench
out=$(mktemp -d)
cpu() { # mean task-clock in ms of $1 runs of the command line $2
    perf stat -r "$1" -x, -e task-clock sh -c "$2" 2>&1 >/dev/null | grep task-clock | cut -d, -f1
}
printf '%-36s %9s %9s\n' archive ours_ms unar_ms
# rar5-crc.rar is not encrypted: the cost of the rest without a password.
for a in rar5-crc.rar rar5-psw.rar rar5-hpsw.rar rar3-comment-hpsw.rar test_read_format_rar4_encrypted.rar; do
    ours=$(cpu 10 "$bench $fx/$a password || true")
    unar=$(cpu 10 "rm -rf $out/x; unar -q -p password -o $out/x $fx/$a >/dev/null 2>&1 || true")
    printf '%-36s %9.1f %9.1f\n' "$a" "$ours" "$unar"
done
printf '%-36s %9.1f\n' "RAR5 keys, 2^15 rounds, x10" "$(cpu 5 "$bench -k 10")"
rm -rf "$out"
