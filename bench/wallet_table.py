#!/usr/bin/env python3
"""wallet_table.py COUNT PREFIX idle|block > table.json

An answer table for fake_daemon_main (build/tests/support): a coin daemon whose chain stands at
block 123 ("h123"), with COUNT receives to the wallet, each its own transaction PREFIX-<n>.
"idle": listsinceblock lists none and names h123 its last block, as a daemon with nothing new
does. "block": the COUNT receives are in block 123 and listsinceblock names h124 its last block,
so a follower that stands at 122 or 123 finds the chain moved and the block's records to report.
"""
import json
import sys

count, prefix, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
transactions = [
    {"address": f"addr-{prefix}-{n}", "category": "receive", "amount": 0.1, "vout": 0,
     "confirmations": 1, "blockhash": "h123", "blockheight": 123, "txid": f"{prefix}-{n}",
     "time": 1766300000}
    for n in range(1, count + 1)
] if mode == "block" else []
table = {
    "settxfee": {"result": True},
    "getwalletinfo": {"result": {"walletversion": 1}},
    "getblockcount": {"result": 123},
    "getblockhash": {"result": "h123"},
    "listsinceblock": {"result": {"transactions": transactions, "removed": [],
                                  "lastblock": "h124" if mode == "block" else "h123"}},
}
json.dump(table, sys.stdout, separators=(",", ":"))
