#!/usr/bin/env bash
# Creates the PostgreSQL role and database DeviceData on the local server and its tables.
#   db/create_postgresql_database.sh ROLE PASSWORD   (run as root or as the postgres user)
set -euo pipefail
role=${1:?role}
password=${2:?password}
here=$(cd "$(dirname "$0")" && pwd)
as_postgres() { if [[ $(id -un) == postgres ]]; then "$@"; else su postgres -c "$(printf '%q ' "$@")"; fi; }

as_postgres psql -q -v ON_ERROR_STOP=1 -v role="$role" -v pw="$password" <<'SQL'
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'role', :'pw')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'role', :'pw') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', 'DeviceData', :'role')
 WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = 'DeviceData') \gexec
SQL
PGOPTIONS="-c client_min_messages=warning" PGPASSWORD=$password psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -U "$role" -d DeviceData -f "$here/create_postgresql.sql"
