#!/usr/bin/python3
"""The TDS test peer with SQL Server's session option IMPLICIT_TRANSACTIONS, which the peer itself takes
and ignores. While the option is on, a statement that reads or writes a table (or changes the schema)
outside a transaction begins one, which stays open until a commit or a rollback; @@OPTIONS has bit 2 set
while it is on. Everything else is the peer's own.

    tds_peer_implicit_transactions.py PEER_SCRIPT PORT DBDIR [the peer's options]

The peer is loaded from PEER_SCRIPT as it stands; this file only wraps two of its functions.
"""
import importlib.util
import re
import sys

spec = importlib.util.spec_from_file_location("tds_peer", sys.argv[1])
peer = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peer)
del sys.argv[1]

IMPLICIT_TRANSACTIONS = 2
SET_OPTION = re.compile(r"\s*set\s+implicit_transactions\s+(on|off)\s*;?\s*$", re.I)
BEGINS_TRANSACTION = re.compile(
    r"\s*(insert|update|delete|create|drop|alter|truncate)\b|\s*select\b.*\bfrom\b", re.I | re.S)

peer_run_statement = peer.Handler.run_statement
peer_global_var = peer.global_var


def run_statement(self, st, more, done_tok):
    s = self.sess
    m = SET_OPTION.match(st)
    if m:
        s.implicit_transactions = m.group(1).lower() == "on"
        peer.log("[%d] implicit transactions %s" % (s.spid, m.group(1).lower()))
        return peer.done_token(s, more, tok=done_tok)
    if getattr(s, "implicit_transactions", False) and not s.in_tran and BEGINS_TRANSACTION.match(st):
        try:
            self.conn().execute("BEGIN")
        except peer.sqlite3.Error as e:
            raise peer.sqlite_error_to_peer(e)
        s.in_tran = True
        peer.log("[%d] implicit transaction begun" % s.spid)
    return peer_run_statement(self, st, more, done_tok)


def global_var(name, sess):
    if name.lower() == "options":
        return str(IMPLICIT_TRANSACTIONS if getattr(sess, "implicit_transactions", False) else 0)
    return peer_global_var(name, sess)


peer.Handler.run_statement = run_statement
peer.global_var = global_var
peer.main()
