#!/usr/bin/python3
"""The anchor of the pull's apply: Python's sqlite3 doing the same writes.

Reads a device database after a pull (argument 1) and writes into a new database (argument 2) what the pull
left there: every pulled row of the synchronised tables with all its columns and the row's stored base, in
the server's order, 500 rows to a transaction, parents before their rows within one (as the pull applies a
page). The new database has the device's tables and indexes (no triggers), write-ahead log, synchronous
NORMAL, foreign keys on, temporary storage in memory, and first receives, untimed, the bases the device held
before the pull (row ids "held-..."). Prints JSON: the CPU and wall seconds of the timed writes and the row
count.
"""

import json
import os
import sqlite3
import sys
import time

TABLES = [
    "companies", "clients", "equipment", "employees", "responsibles", "defect_templates", "defect_categories",
    "repair_object_types", "parts", "documents", "defects", "inspection_stages", "work_order_operations",
    "work_order_cost_lines", "work_order_materials", "work_order_periods", "document_photos", "signatures",
    "generated_files", "photo_annotations",
]
PAGE = 500


def main():
    source_path, target_path = sys.argv[1], sys.argv[2]
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(target_path + suffix):
            os.remove(target_path + suffix)
    source = sqlite3.connect(source_path)
    target = sqlite3.connect(target_path, isolation_level=None)
    target.execute("PRAGMA journal_mode = WAL")
    target.execute("PRAGMA synchronous = NORMAL")
    target.execute("PRAGMA temp_store = MEMORY")
    target.execute("PRAGMA foreign_keys = ON")
    schema = source.execute(
        "SELECT type, sql FROM sqlite_master WHERE sql IS NOT NULL AND type IN ('table', 'index') "
        "AND name NOT LIKE 'sqlite_%' ORDER BY type = 'index', rowid").fetchall()
    target.execute("BEGIN")
    for _, sql in schema:
        target.execute(sql)
    target.executemany(
        "INSERT INTO sync_row_bases (table_name, row_id, server_rev, data) VALUES (?, ?, ?, ?)",
        source.execute("SELECT table_name, row_id, server_rev, data FROM sync_row_bases "
                       "WHERE row_id LIKE 'held-%'"))
    target.execute("COMMIT")

    order = {table: index for index, table in enumerate(TABLES)}
    rows = []
    statements = {}
    for table in TABLES:
        columns = [row[1] for row in source.execute("PRAGMA table_info(%s)" % table)]
        placeholders = ", ".join("?" for _ in columns)
        statements[table] = "INSERT INTO %s (%s) VALUES (%s)" % (
            table, ", ".join('"%s"' % c for c in columns), placeholders)
        rev = columns.index("server_rev")
        for row in source.execute("SELECT * FROM %s WHERE server_rev IS NOT NULL" % table):
            rows.append((row[rev], table, row))
    bases = {(t, i): (r, d) for t, i, r, d in source.execute(
        "SELECT table_name, row_id, server_rev, data FROM sync_row_bases WHERE row_id NOT LIKE 'held-%'")}
    rows.sort(key=lambda item: item[0])
    base_sql = "INSERT INTO sync_row_bases (table_name, row_id, server_rev, data) VALUES (?, ?, ?, ?)"

    cpu = time.process_time()
    wall = time.perf_counter()
    for start in range(0, len(rows), PAGE):
        page = sorted(rows[start:start + PAGE], key=lambda item: order[item[1]])
        target.execute("BEGIN")
        for _, table, row in page:
            target.execute(statements[table], row)
            base = bases.get((table, row[0]))
            if base is not None:
                target.execute(base_sql, (table, row[0], base[0], base[1]))
        target.execute("COMMIT")
    cpu = time.process_time() - cpu
    wall = time.perf_counter() - wall
    print(json.dumps({"cpu_s": cpu, "wall_s": wall, "rows": len(rows)}))


if __name__ == "__main__":
    main()
