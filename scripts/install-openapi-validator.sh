#!/usr/bin/env bash
# Installs the Node packages by which host_test checks the host's API description, into a folder
# of their own, by default build/tools/openapi-validator of this tree: the OpenAPI 3.1 document
# validator (@seriousme/openapi-schema-validator) and the JSON Schema validator Ajv, by which
# host/openapi_answers.js checks the host's real answers against the description. Safe to run
# again: packages installed at their versions are left alone. The versions are pinned so that
# every machine checks against the same rules.
set -euo pipefail

packages=("@seriousme/openapi-schema-validator@2.11.0" "ajv@8.20.0")
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build/tools/openapi-validator}

installed() {
  local name=${1%@*} version=${1##*@}
  grep -qs "\"version\": \"$version\"" "$prefix/node_modules/$name/package.json"
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
mkdir -p "$prefix"
echo "setup: installing ${packages[*]} into $prefix" >&2
npm install --silent --no-audit --no-fund --prefix "$prefix" "${packages[@]}" >/dev/null
