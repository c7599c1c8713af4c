#!/usr/bin/env bash
# Derives store keys with outside tools only (openssl, sha256sum, xxd and a
# little python for the byte shuffles) and prints one line per case:
#   <seed hex, - when empty> <user hex> <key hex>
# Run once with the shipped defaults; its output is golden_keys.txt. The key
# test runs it itself for a build with other settings. Usage:
#   make_golden_keys.sh [TEXT_KEY] [IV_CHAR] [DEFAULT_SEED] > golden_keys.txt
set -euo pipefail
text_key="${1:-QuartzMeadowLanternFjord}"
iv_char="${2:-A}"
default_seed="${3:-12345}"

# seed|user pairs; the seeds include a machine id, a signature-like text, the
# default seed's decimal text and the empty seed.
cases=(
  "$default_seed|alice"
  "|alice"
  "5000AbCdEfGhIjKlMnOpQr+/StUvWxYz|bobsmit"
  "0123456789abcdef0123456789abcdef|root"
  "-7|x"
  "a|nobody"
)

pair_swap() { python3 -c 'import sys
b=bytearray(sys.stdin.buffer.read())
for i in range(0,len(b)-1,2): b[i],b[i+1]=b[i+1],b[i]
sys.stdout.buffer.write(bytes(b))'; }

tk=$(printf %s "$text_key" | pair_swap | xxd -p | tr -d '\n')
iv=$(for _ in $(seq 16); do printf %s "$iv_char"; done | xxd -p)

echo "# text key $text_key, IV character $iv_char, default seed $default_seed"
for c in "${cases[@]}"; do
  seed="${c%%|*}"
  user="${c#*|}"
  mixed=$(python3 -c 'import sys
a,b=sys.argv[1].encode(),sys.argv[2].encode()
sys.stdout.write((a[:len(a)//2]+b[:len(b)//2]+a[len(a)//2:]+b[len(b)//2:]).hex())' "$seed" "$user")
  cipher=$(printf %s "$mixed" | xxd -r -p | pair_swap |
    openssl enc -aes-192-cbc -K "$tk" -iv "$iv" | xxd -p -u | tr -d '\n')
  digest=$(printf %s "$cipher" | sha256sum | cut -c1-64 | tr a-f A-F)
  key=$(python3 -c 'import sys
h=sys.argv[1].encode()
k=bytearray(h[j]^h[j+32] for j in range(32))
for i in range(0,31,2): k[i],k[i+1]=k[i+1],k[i]
print(k.hex())' "$digest")
  seed_hex=$(printf %s "$seed" | xxd -p | tr -d '\n')
  printf '%s %s %s\n' "${seed_hex:--}" "$(printf %s "$user" | xxd -p | tr -d '\n')" "$key"
done
