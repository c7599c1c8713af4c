#!/usr/bin/env python3
"""Writes the identity stand-in's script for the demo: the service's answers
to the demo's requests, in the order the demo sends them (device sign-in,
token grant, continue token, revocation). Tokens are fresh random texts on
every run; every further request gets an "invalid_request" error.
  demo_replies.py <stand-in folder>
"""

import json
import os
import secrets
import sys
import uuid


def reply(body, status=200):
    return {"status": status, "body": json.dumps(body).encode().hex()}


def main():
    folder = sys.argv[1]
    user = str(uuid.uuid4())
    profile = {
        "userId": user,
        "first_name": "Robin",
        "last_name": "Demo",
        "name": "Robin Demo",
        "email": "robin.demo@example.test",
        "countryCode": "DE",
        "displayName": "Robin D.",
        "mrktPermEmail": "false",
        "mrktPerm": "false",
        "serviceAccounts": [
            {"ident": "SAO-" + secrets.token_hex(4), "serviceCode": "VX-CLOUD",
             "serviceStatus": "ACTIVE", "serviceLevel": "STANDARD"}],
    }

    def tokens(**extra):
        fields = dict(profile)
        fields.update(extra)
        fields.update({"access_token": secrets.token_urlsafe(32),
                       "refresh_token": secrets.token_urlsafe(32),
                       "token_type": "bearer", "expires_in": 3600})
        return fields

    script = {
        "generation": 1,
        "replies": [
            reply(tokens(device_token=secrets.token_urlsafe(24))),
            reply(tokens()),
            reply({"continue_token": secrets.token_urlsafe(24), "expires_in": 300}),
            reply({"revoked": "device_token"}),
        ],
        "default": reply({"error": "invalid_request"}, 400),
    }
    path = os.path.join(folder, "script.json")
    with open(path + ".tmp", "w", encoding="ascii") as f:
        json.dump(script, f)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    sys.exit(main())
