#!/usr/bin/env bash
# The demo: installs and builds what is missing, starts the project's TDS 5.0 server on
# the sample database (examples/data/demo.sql, and the stored procedures of
# examples/data/demo-procedures.sql), runs a short script of queries with the
# SQL tool, then leaves you at the tool's prompt when a terminal is attached.
# Leaving the tool (quit, or end of input) stops the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

# Only what the demo runs (the library, the server and the tool), not the tests and
# benchmarks, so that the first result comes quickly; the configuration is build.sh's.
echo "demo: building the library, the server and the tool (the first run installs packages)..."
{
  "$root/scripts/install-deps.sh" &&
    cmake -S "$root" -B "$build" -DOSTREL_SANITIZE=OFF -DOSTREL_WERROR=ON >/dev/null &&
    cmake --build "$build" -j"${OSTREL_JOBS:-$(nproc)}" --target ostrel-server ostrel-sql
} >"${TMPDIR:-/tmp}/ostrel-demo-build.log" 2>&1 || {
  tail -40 "${TMPDIR:-/tmp}/ostrel-demo-build.log" >&2
  echo "demo: the build failed (full log in ${TMPDIR:-/tmp}/ostrel-demo-build.log)" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-demo.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Sample data, and a login of its own with a fresh random password.
sqlite3 "$work/demo.db" <"$root/examples/data/demo.sql"
password=$(openssl rand -hex 16)
umask 077
printf 'demo:%s\n' "$password" >"$work/users"

"$build/server/ostrel-server" --users "$work/users" --database "demo=$work/demo.db" \
  --host 127.0.0.1 --port 0 >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  if grep -q '^listening on ' "$work/server.out" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$work/server.err" >&2; exit 1; fi
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/server.out" | head -1)
[ -n "$address" ] || { echo "demo: the server did not start" >&2; exit 1; }

cat >"$work/freetds.conf" <<CONF
[DEMO]
	host = ${address%:*}
	port = ${address##*:}
	tds version = 5.0
	client charset = UTF-8
CONF
export FREETDSCONF=$work/freetds.conf
export OSTREL_SQL_PASSWORD=$password
# For programs started from another terminal while the demo runs (the login dialog
# example): the server's name and the password, readable by this user only.
printf 'export FREETDSCONF=%q\nexport OSTREL_SQL_PASSWORD=%q\n' "$FREETDSCONF" "$password" >"$work/env"

echo "demo: server DEMO on $address, database demo, user demo"
echo "demo: other programs reach it after '. $work/env' (e.g. build/examples/login_dialog)"
echo
# The sample database's stored procedures are created through the server, as ASE's are.
"$build/tools/ostrel-sql" -S DEMO -U demo -D demo -i "$root/examples/data/demo-procedures.sql" >/dev/null
"$build/tools/ostrel-sql" -S DEMO -U demo -D demo --param country=FI \
  -i "$root/examples/data/demo-queries.sql"

echo
echo "demo: the customers ordered by the dataset's own sort (--sort \"city;name:nocase\"),"
echo "      not by the server:"
"$build/tools/ostrel-sql" -S DEMO -U demo -D demo --sort "city;name:nocase" <<'SQL'
select id, name, city from customer where id <= 12
go
SQL

if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "Type SQL, end each batch with a line 'go'; 'quit' leaves (and stops the server)."
  "$build/tools/ostrel-sql" -S DEMO -U demo -D demo
fi
