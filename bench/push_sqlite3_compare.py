#!/usr/bin/python3
"""The anchor of the push: Python's sqlite3 doing the push's own work on the device's database.

Copies a device database whose rows wait in the outbox (argument 1) into a new file (argument 2) with
SQLite's backup, untimed, so the copy has the device's tables, indexes and triggers. Then, timed, in batches
of 25 as the push sends them: the next entries of the outbox in their order, each entry's row read whole and
encoded as the push's JSON event (its columns without the paths on this disk), the batch encoded as one
request body; then, in one transaction per batch (each statement run over the batch's rows with
executemany), each row's dirty flag cleared with the server's revision and the time of the sync, its outbox
entry deleted and its base stored (the row's columns without the bookkeeping, the paths and the device's own
state, as JSON). Write-ahead log, synchronous NORMAL, as the
device. No network: the server's answer is taken to be "stored" with the next revision. Prints JSON: the CPU
and wall seconds of the timed work and the row count.
"""

import json
import os
import sqlite3
import sys
import time

BATCH = 25
SYNCED = {
    "companies", "clients", "equipment", "employees", "responsibles", "defect_templates", "defect_categories",
    "repair_object_types", "parts", "documents", "defects", "inspection_stages", "work_order_operations",
    "work_order_cost_lines", "work_order_materials", "work_order_periods", "document_photos", "signatures",
    "generated_files", "photo_annotations",
}
DEVICE_PATHS = {
    "companies": {"logo_path", "logo_original_path", "logo_optimized_path"},
    "documents": {"pdf_path"},
    "document_photos": {"original_path", "optimized_path", "annotated_path"},
    "signatures": {"signature_image_path"},
    "generated_files": {"file_path"},
}
NOT_IN_BASE = {
    "id", "created_at", "updated_at", "rev", "server_rev", "dirty", "last_synced_at", "org_id",
    "created_by_user_id", "blob_status", "blob_key", "is_pdf_outdated", "pdf_path", "change_knowledge",
    "is_active",
}


def main():
    source_path, target_path = sys.argv[1], sys.argv[2]
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(target_path + suffix):
            os.remove(target_path + suffix)
    source = sqlite3.connect(source_path)
    target = sqlite3.connect(target_path, isolation_level=None)
    source.backup(target)
    source.close()
    target.execute("PRAGMA journal_mode = WAL")
    target.execute("PRAGMA synchronous = NORMAL")
    target.execute("PRAGMA temp_store = MEMORY")
    target.execute("PRAGMA foreign_keys = ON")

    select_row = {table: "SELECT * FROM %s WHERE id = ? LIMIT 1" % table for table in SYNCED}
    clear_dirty = {table: "UPDATE %s SET server_rev = ?, dirty = 0, last_synced_at = ? WHERE id = ?" % table
                   for table in SYNCED}
    next_entries = ("SELECT id, entity_table, entity_id, operation, base_rev FROM sync_outbox "
                    "WHERE COALESCE(attempts, 0) < 3 ORDER BY created_at LIMIT ?")
    delete_entry = "DELETE FROM sync_outbox WHERE entity_table = ? AND entity_id = ?"
    store_base = ("INSERT INTO sync_row_bases (table_name, row_id, server_rev, data) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT(table_name, row_id) DO UPDATE SET server_rev = excluded.server_rev, "
                  "data = excluded.data")

    cpu = time.process_time()
    wall = time.perf_counter()
    pushed = 0
    server_rev = 0
    while True:
        entries = target.execute(next_entries, (BATCH,)).fetchall()
        if not entries:
            break
        events = []
        for _, table, row_id, operation, base_rev in entries:
            cursor = target.execute(select_row[table], (row_id,))
            row = cursor.fetchone()
            names = [d[0] for d in cursor.description]
            paths = DEVICE_PATHS.get(table, ())
            data = {name: value for name, value in zip(names, row) if name not in paths}
            events.append({"table": table, "id": row_id, "operation": operation, "base_rev": base_rev,
                           "data": data})
        body = json.dumps({"events": events}, ensure_ascii=False).encode("utf-8")
        now = time.strftime("%Y-%m-%dT%H:%M:%S")
        updates = {}
        bases = []
        for event in events:
            server_rev += 1
            table, row_id = event["table"], event["id"]
            updates.setdefault(table, []).append((server_rev, now, row_id))
            base = {name: value for name, value in event["data"].items() if name not in NOT_IN_BASE}
            bases.append((table, row_id, server_rev, json.dumps(base, ensure_ascii=False)))
        target.execute("BEGIN")
        for table, rows in updates.items():
            target.executemany(clear_dirty[table], rows)
        target.executemany(delete_entry, [(event["table"], event["id"]) for event in events])
        target.executemany(store_base, bases)
        target.execute("COMMIT")
        pushed += len(events)
        del body
    cpu = time.process_time() - cpu
    wall = time.perf_counter() - wall
    print(json.dumps({"cpu_s": cpu, "wall_s": wall, "rows": pushed}))


if __name__ == "__main__":
    main()
