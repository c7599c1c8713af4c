#!/usr/bin/env bash
# Makes the certificates of the test servers in the given folder with the
# openssl tool:
#   ca.pem                       the test CA (tests trust it through SSL_CERT_FILE)
#   trusted.pem / .key           127.0.0.1 and localhost, issued by the test CA
#   expired.pem / .key           the same names, expired in 2020
#   selfsigned.pem / .key        127.0.0.1, signed by itself
#   otherhost.pem / .key         issued by the test CA for another host name only
#   noroot.pem / .key            issued by an intermediate CA that the server does
#                                not send, so the chain reaches no root
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
database = db/index.txt
new_certs_dir = db
serial = db/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ local_ext ]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1, DNS:localhost
[ other_ext ]
basicConstraints = CA:FALSE
subjectAltName = DNS:other-host.example
CNF
mkdir -p db
: > db/index.txt
echo 1000 > db/serial

# issue <name> <issuer> <extension> <start> <end> <common name>
issue() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$6" -out "$1.csr" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -extensions "$3" \
    -startdate "$4" -enddate "$5" -in "$1.csr" -out "$1.pem" -notext 2>/dev/null
}

start=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
end=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)

key ca.key
openssl req -x509 -new -key ca.key -subj "/CN=ZEL Test CA" -days 30 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null
issue intermediate ca ca_ext "$start" "$end" "ZEL Test Intermediate"
issue trusted ca local_ext "$start" "$end" 127.0.0.1
issue expired ca local_ext 20200101000000Z 20200201000000Z 127.0.0.1
issue otherhost ca other_ext "$start" "$end" other-host.example
issue noroot intermediate local_ext "$start" "$end" 127.0.0.1
key selfsigned.key
openssl req -x509 -new -key selfsigned.key -subj "/CN=127.0.0.1" -days 30 \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out selfsigned.pem 2>/dev/null
rm -f ./*.csr
