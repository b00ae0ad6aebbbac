#!/bin/sh
# Generates the development PKI into a build directory: a root CA (the
# default built-in trust anchor), intermediate CAs and code-signing
# certificates for the tests, the benchmark and the demo. The keys are
# throw-away development keys; they never leave the build directory.
#
# Usage: make-dev-pki.sh <openssl> <extensions.cnf> <output directory>
set -eu

OPENSSL=$1
CONFIG=$2
OUT=$3

# Start from scratch so that every certificate comes from this very run.
rm -rf "$OUT"
mkdir -p "$OUT"
umask 077
MOVANTA_PKI_WORK="$OUT/ca-work"
export MOVANTA_PKI_WORK
mkdir -p "$MOVANTA_PKI_WORK"

serial() {
    echo "0x$("$OPENSSL" rand -hex 16)"
}

key() { # name bits
    "$OPENSSL" genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$OUT/$1.key" 2>/dev/null
}

root() { # name subject
    key "$1" 3072
    "$OPENSSL" req -new -x509 -config "$CONFIG" -extensions root_ext -key "$OUT/$1.key" \
        -subj "$2" -utf8 -sha256 -days 7300 -set_serial "$(serial)" -out "$OUT/$1.pem"
}

issue() { # name subject issuer extensions-section
    key "$1" 2048
    "$OPENSSL" req -new -config "$CONFIG" -key "$OUT/$1.key" -subj "$2" -utf8 -out "$MOVANTA_PKI_WORK/$1.csr"
    "$OPENSSL" x509 -req -in "$MOVANTA_PKI_WORK/$1.csr" -CA "$OUT/$3.pem" -CAkey "$OUT/$3.key" \
        -set_serial "$(serial)" -sha256 -days 3650 -extfile "$CONFIG" -extensions "$4" \
        -out "$OUT/$1.pem" 2>/dev/null
}

publisher="/O=Torvi, a.s./CN=Torvi, a.s."

root root "/O=Torvi, a.s./CN=Movanta 2 Development Root CA"
issue intermediate "/O=Torvi, a.s./CN=Movanta 2 Development Code Signing CA" root intermediate_ext
issue intermediate-serverauth "/O=Torvi, a.s./CN=Movanta 2 Development TLS CA" root intermediate_serverauth_ext

issue signer "$publisher" root signer_ext
issue signer-anyeku "$publisher" root signer_anyeku_ext
issue signer-noeku "$publisher" root signer_noeku_ext
issue signer-constrained "$publisher" root signer_constrained_ext
issue signer-publisher "$publisher" intermediate signer_publisher_ext
issue signer-serverauth-ca "$publisher" intermediate-serverauth signer_ext
issue other-publisher "/O=Iny vydavatel s.r.o./CN=Iny vydavatel s.r.o." root signer_ext
# The maker with its country: the signer that the self-update accepts.
issue signer-maker "/C=SK/O=Torvi, a.s./CN=Torvi, a.s." root signer_ext

# A root that the launcher does not know, and a signer below it.
root foreign-root "/O=Torvi, a.s./CN=Foreign Root CA"
issue signer-foreign "$publisher" foreign-root signer_ext

# A signer whose validity ended long ago.
key signer-expired 2048
"$OPENSSL" req -new -config "$CONFIG" -key "$OUT/signer-expired.key" -subj "$publisher" -utf8 \
    -out "$MOVANTA_PKI_WORK/signer-expired.csr"
: > "$MOVANTA_PKI_WORK/index.txt"
"$OPENSSL" rand -hex 16 > "$MOVANTA_PKI_WORK/serial"
"$OPENSSL" ca -batch -config "$CONFIG" -notext -preserveDN \
    -cert "$OUT/root.pem" -keyfile "$OUT/root.key" -extfile "$CONFIG" -extensions signer_ext \
    -startdate 20200101000000Z -enddate 20210101000000Z \
    -in "$MOVANTA_PKI_WORK/signer-expired.csr" -out "$OUT/signer-expired.pem" 2>/dev/null

# A signer whose validity begins long from now.
key signer-future 2048
"$OPENSSL" req -new -config "$CONFIG" -key "$OUT/signer-future.key" -subj "$publisher" -utf8 \
    -out "$MOVANTA_PKI_WORK/signer-future.csr"
: > "$MOVANTA_PKI_WORK/index.txt"
"$OPENSSL" rand -hex 16 > "$MOVANTA_PKI_WORK/serial"
"$OPENSSL" ca -batch -config "$CONFIG" -notext -preserveDN \
    -cert "$OUT/root.pem" -keyfile "$OUT/root.key" -extfile "$CONFIG" -extensions signer_ext \
    -startdate 20900101000000Z -enddate 20910101000000Z \
    -in "$MOVANTA_PKI_WORK/signer-future.csr" -out "$OUT/signer-future.pem" 2>/dev/null

rm -rf "$MOVANTA_PKI_WORK"
# Certificates are public; keep the keys private to the user.
chmod 644 "$OUT"/*.pem
