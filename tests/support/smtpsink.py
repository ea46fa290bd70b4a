"""A real SMTP server for the tests: stores every message it accepts.

    smtpsink.py PORT DIR

Listens on 127.0.0.1:PORT. While the file DIR/refuse exists it answers every recipient
with 550, and while DIR/defer exists with 451 (try again later); an address that starts
with "refused" gets 550 always. Each accepted message
becomes DIR/NNNNNN.mail (written whole, then renamed), a
text of fields, each "name length" on one line and then exactly that many bytes and a line
end: from, to (the recipients joined by ";"), subject (decoded), body (decoded), raw.
"""
import email
import email.policy
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if os.path.exists(os.path.join(self.directory, "refuse")) or \
                address.lower().startswith("refused"):
            return "550 5.7.1 refused by the test sink"
        if os.path.exists(os.path.join(self.directory, "defer")):
            return "451 4.3.0 try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        body = message.get_content() if not message.is_multipart() else ""
        body = body.replace("\r\n", "\n")
        fields = [
            ("from", envelope.mail_from or ""),
            ("to", ";".join(envelope.rcpt_tos)),
            ("subject", str(message.get("Subject", ""))),
            ("body", body),
        ]
        data = b""
        for name, value in fields:
            b = value.encode("utf-8", "surrogateescape")
            data += b"%s %d\n" % (name.encode(), len(b)) + b + b"\n"
        data += b"raw %d\n" % len(raw) + raw + b"\n"
        with self.lock:
            self.count += 1
            name = "%06d" % self.count
        tmp = os.path.join(self.directory, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, os.path.join(self.directory, name + ".mail"))
        return "250 Message accepted"


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(directory), hostname="127.0.0.1", port=port,
                            decode_data=False)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
