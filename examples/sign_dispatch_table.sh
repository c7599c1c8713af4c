#!/usr/bin/env bash
# Writes a dispatch table whose IdentityManagement endpoints are the given
# addresses, signed with the given private key the way the signers sign it:
# the SHA-256 digest of the raw DispatchTable element, PKCS #1 v1.5 padded
# and encrypted with the private key, in Base64.
#   sign_dispatch_table.sh <private key PEM> <PR address> <GM address> <out file>
set -euo pipefail
key=$1 pr=$2 gm=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '<DispatchTable version="1.0">\n    <Table scope="PR">\n      <IdentityManagement>%s</IdentityManagement>\n    </Table>\n    <Table scope="GM">\n      <IdentityManagement>%s</IdentityManagement>\n    </Table>\n  </DispatchTable>' \
  "$pr" "$gm" > "$work/table"
openssl dgst -sha256 -binary -out "$work/digest" "$work/table"
openssl pkeyutl -sign -inkey "$key" -pkeyopt rsa_padding_mode:pkcs1 -in "$work/digest" -out "$work/signature"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<DispatchInfo version="1.0">\n  '
  cat "$work/table"
  printf '\n  <DTSignature>%s</DTSignature>\n</DispatchInfo>\n' "$(openssl base64 -A -in "$work/signature")"
} > "$out"
