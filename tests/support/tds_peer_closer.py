#!/usr/bin/python3
"""The TDS test peer brought closer to SQL Server in ways the peer itself does not emulate:

- The session option IMPLICIT_TRANSACTIONS, which the peer takes and ignores. While it is on, a
  statement that reads or writes a table (or changes the schema) outside a transaction begins one, which
  stays open until a commit or a rollback; @@OPTIONS has bit 2 set while it is on.
- The session option NOCOUNT, which the peer ignores too. While it is on, no DONE carries a count of
  rows (the driver then tells -1 rows affected); @@OPTIONS has bit 512 set while it is on.
- The session option ROWCOUNT, which the peer ignores too. While it is above 0, a result set ends after
  that many rows (the server also stops an update or delete there, which is not emulated).
- A statement that fails on its own (a duplicate key, 2627) ends only itself: the batch goes on with the
  next statement, where the peer stops the batch at any failure. Its DONE says it failed and that more
  follows, as the server's does.

    tds_peer_closer.py PEER_SCRIPT PORT DBDIR [the peer's options]

The peer is loaded from PEER_SCRIPT as it stands; this file only wraps some of its functions.
"""
import importlib.util
import re
import sys

spec = importlib.util.spec_from_file_location("tds_peer", sys.argv[1])
peer = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peer)
del sys.argv[1]

OPTION_BITS = {"implicit_transactions": 2, "nocount": 512}
SET_OPTION = re.compile(r"\s*set\s+(implicit_transactions|nocount)\s+(on|off)\s*;?\s*$", re.I)
BEGINS_TRANSACTION = re.compile(
    r"\s*(insert|update|delete|create|drop|alter|truncate)\b|\s*select\b.*\bfrom\b", re.I | re.S)
# The errors after which the server goes on with the batch's next statement.
STATEMENT_ONLY_ERRORS = {2627}

SET_ROWCOUNT = re.compile(r"\s*set\s+rowcount\s+(\d+)\s*;?\s*$", re.I)

peer_run_statement = peer.Handler.run_statement
peer_result_set = peer.Handler.result_set
peer_global_var = peer.global_var
peer_done_token = peer.done_token


def option_on(sess, name):
    return getattr(sess, "options", 0) & OPTION_BITS[name] != 0


def run_statement(self, st, more, done_tok):
    s = self.sess
    m = SET_ROWCOUNT.match(st)
    if m:
        s.rowcount = int(m.group(1))
        peer.log("[%d] rowcount %d" % (s.spid, s.rowcount))
        return peer.done_token(s, more, tok=done_tok)
    m = SET_OPTION.match(st)
    if m:
        bit = OPTION_BITS[m.group(1).lower()]
        s.options = getattr(s, "options", 0) & ~bit | (bit if m.group(2).lower() == "on" else 0)
        peer.log("[%d] %s %s" % (s.spid, m.group(1).lower(), m.group(2).lower()))
        return peer.done_token(s, more, tok=done_tok)
    if option_on(s, "implicit_transactions") and not s.in_tran and BEGINS_TRANSACTION.match(st):
        try:
            self.conn().execute("BEGIN")
        except peer.sqlite3.Error as e:
            raise peer.sqlite_error_to_peer(e)
        s.in_tran = True
        peer.log("[%d] implicit transaction begun" % s.spid)
    return peer_run_statement(self, st, more, done_tok)


def result_set(self, names, rows, specs, more, done_tok):
    limit = getattr(self.sess, "rowcount", 0)
    if limit > 0:
        rows = rows[:limit]
    return peer_result_set(self, names, rows, specs, more, done_tok)


def global_var(name, sess):
    if name.lower() == "options":
        return str(getattr(sess, "options", 0))
    return peer_global_var(name, sess)


def done_token(sess, status, count=0, tok=peer.TOK_DONE, curcmd=0xC1):
    if option_on(sess, "nocount"):
        status &= ~peer.DONE_COUNT
    return peer_done_token(sess, status, count, tok, curcmd)


def run_batch(self, text, done_tok):
    s = self.sess
    try:
        stmts = peer.split_batch(text)
    except Exception as e:
        stmts = [text]
        peer.log("[%d] split failed: %r" % (s.spid, e))
    if not stmts:
        return peer.done_token(s, 0, tok=done_tok)
    out = bytearray()
    for i, st in enumerate(stmts):
        more = peer.DONE_MORE if i < len(stmts) - 1 else 0
        try:
            out += self.run_statement(st, more, done_tok)
            s.last_error = 0
        except peer.PeerError as e:
            s.last_error = e.number
            peer.log("[%d] error %d: %s" % (s.spid, e.number, e.text))
            out += peer.msg_token(s, peer.TOK_ERROR, e.number, e.state, e.cls, e.text)
            if e.number not in STATEMENT_ONLY_ERRORS:
                out += peer.done_token(s, peer.DONE_ERROR, tok=done_tok)
                break
            out += peer.done_token(s, peer.DONE_ERROR | more, tok=done_tok)
    return bytes(out)


peer.Handler.run_statement = run_statement
peer.Handler.run_batch = run_batch
peer.Handler.result_set = result_set
peer.global_var = global_var
peer.done_token = done_token
peer.main()
