"""A peer for the whole-process benchmark: lists subject, sender and date of every message of a
mailbox with Python's mailbox.mbox, decoding encoded words with email.header; the count goes to
standard error.
    python3 python_list.py FILE"""

import mailbox
import sys
from email.header import decode_header, make_header


def text(value):
    if value is None:
        return ""
    try:
        return str(make_header(decode_header(str(value))))
    except Exception:  # a malformed word: show it as it stands, as a lister would
        return str(value)


def main():
    box = mailbox.mbox(sys.argv[1], create=False)
    out = sys.stdout
    count = 0
    for message in box:
        out.write("%d\t%s\t%s\t%s\n" % (count, text(message["Subject"]), text(message["From"]),
                                        text(message["Date"])))
        count += 1
    sys.stderr.write("python_list: %d messages\n" % count)


if __name__ == "__main__":
    main()
