#!/usr/bin/env bash
# Installs the OpenAPI 3.1 schema validator that host_test runs on the host's API description
# (@seriousme/openapi-schema-validator, from npm) into a folder of its own, by default
# build/tools/openapi-validator of this tree. Safe to run again: an installed validator is left
# alone. The version is pinned so that every machine checks against the same rules.
set -euo pipefail

version=2.11.0
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build/tools/openapi-validator}

if [ -f "$prefix/node_modules/@seriousme/openapi-schema-validator/package.json" ] &&
  grep -q "\"version\": \"$version\"" \
    "$prefix/node_modules/@seriousme/openapi-schema-validator/package.json"; then
  exit 0
fi
mkdir -p "$prefix"
echo "setup: installing @seriousme/openapi-schema-validator@$version into $prefix" >&2
npm install --silent --no-audit --no-fund --prefix "$prefix" \
  "@seriousme/openapi-schema-validator@$version" >/dev/null
