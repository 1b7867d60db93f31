#!/usr/bin/env python3
# The benchmarks' corpus (~200 MiB), the same bytes on every run: 4000 small text files in 40
# folders, four 40 MiB compressible log-like binaries, two 24 MiB incompressible files.
#   bench/make_corpus.py FOLDER
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261220)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
os.makedirs(f'{root}/text', exist_ok=True)
for i in range(4000):
    sub = f'{root}/text/d{i % 40:02d}'
    os.makedirs(sub, exist_ok=True)
    lines = (' '.join(rng.choices(words, k=rng.randint(4, 14))) for _ in range(rng.randint(25, 175)))
    with open(f'{sub}/f{i:04d}.txt', 'w') as f:
        f.write('\n'.join(lines) + '\n')
os.makedirs(f'{root}/bin', exist_ok=True)
for i in range(4):
    with open(f'{root}/bin/log{i}.bin', 'wb') as f:
        for j in range(40):
            rows = [f'{rng.randrange(1 << 32):08x} {rng.choice(words)} {rng.randrange(10**6)} '
                    f'{rng.random():.6f}\n' for _ in range(25000)]
            f.write(''.join(rows).encode())
os.makedirs(f'{root}/rand', exist_ok=True)
for i in range(2):
    with open(f'{root}/rand/r{i}.bin', 'wb') as f:
        for j in range(24):
            f.write(rng.randbytes(1 << 20))
