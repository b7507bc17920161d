#!/usr/bin/env python3
"""Writes the command target's seeds (fuzz/seeds/command), one per request
shape: the command's index byte, then its arguments text.

    make_command_seeds.py BUILT-COMMAND-TARGET

The target (command_fuzz or build/native/fuzz/command_fuzz_replay) prints the
index of each command when QUORVELLIN_FUZZ_LIST_COMMANDS is set. A seed whose
arguments are a parsed value (high bit of the first byte) is marked below.
"""
import json
import os
import pathlib
import subprocess
import sys

SCOPE = {"workspaceId": "w1", "studentId": "s1"}
AT = "2026-03-01T08:00:00.000Z"
SCHEDULE = {"schemaVersion": 1, "dueAt": AT, "stabilityDays": 1.5, "difficulty": 5.0, "elapsedDays": 0,
            "scheduledDays": 1, "learningStep": 0, "reviewCount": 0, "lapseCount": 0, "phase": "new",
            "lastReviewedAt": None}
ITEM = {"id": "v1", **SCOPE, "term": "Apple", "normalizedTerm": "apple", "lemma": None, "partOfSpeech": "n.",
        "meaning": "苹果", "sourceSentence": None, "sourceTitle": None, "phonetic": None, "note": None,
        "status": "active", "schedule": SCHEDULE, "createdAt": AT, "updatedAt": AT}
LOG = {"id": "r1", "vocabularyItemId": "v1", **SCOPE, "rating": "good", "practiceMode": "flashcard",
       "previousDueAt": AT, "nextDueAt": AT, "scheduledDays": 1, "reviewedAt": AT}

# (file name, command, arguments, as a parsed value)
SEEDS = [
    ("save-vocabulary-item", "save_vocabulary_item", {"item": ITEM}, False),
    ("record-vocabulary-review", "record_vocabulary_review", {"request": {"item": ITEM, "reviewLog": LOG}}, True),
    ("search-workspace", "search_workspace",
     {"request": {**SCOPE, "query": "单调性 函数", "limit": 5, "allowedDirectories": ["02_学习"]}}, False),
    ("read-workspace-file", "read_workspace_file",
     {"request": {**SCOPE, "relativePath": "02_学习/./a.md", "allowedDirectories": []}}, True),
    ("import-remote-evidence", "import_remote_evidence",
     {"request": {**SCOPE, "importedAt": AT, "displayName": "笔记.md", "dataBase64": "IyDnrJTorrAK"}}, False),
    ("sync-reminders", "sync_scheduled_reminders",
     {"request": {"enabled": True, "reminders": [{"taskId": "t1", "studentId": "s1", "dueAt": AT,
                                                  "deliveryAtUnixMs": 1, "title": "复习", "body": "单词",
                                                  "sound": True}]}}, False),
    ("open-directory", "open_workspace_directory", {"request": {"studentName": "小明", "directoryName": "02_学习"}}, True),
    ("configure-workspace", "configure_workspace_location",
     {"request": {"rootPath": "/tmp/elsewhere", "students": [{"id": "s2", "displayName": " 小 红 "}]}}, False),
    ("persist-product-state", "persist_product_state", {"snapshot": {}, "persistedAt": AT}, False),
    ("pack-search", "search_official_knowledge_pack", {"request": {"packId": "p1", "query": "导数", "limit": 3}}, True),
    ("write-secret", "write_secret", {"key": "provider.api_key", "value": "x"}, False),
    ("not-an-object", "load_product_state", [1, {"a": "\u0000"}], False),
]


def main() -> int:
    target = sys.argv[1]
    listing = subprocess.run([target], env={**os.environ, "QUORVELLIN_FUZZ_LIST_COMMANDS": "1"},
                             capture_output=True, text=True, check=True).stdout
    index = {name: int(number) for number, name in (line.split(" ", 1) for line in listing.splitlines())}
    folder = pathlib.Path(__file__).resolve().parent / "seeds" / "command"
    folder.mkdir(parents=True, exist_ok=True)
    for file_name, command, arguments, as_value in SEEDS:
        first = index[command] | (0x80 if as_value else 0)
        text = json.dumps(arguments, ensure_ascii=False, separators=(",", ":"))
        (folder / file_name).write_bytes(bytes([first]) + text.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
