"""Access-controlled memory for several users in one store.

Shared facts stay public; private and team memories are restricted to the
people, roles or groups named in their access list. Recall on behalf of a
user (recall_structured_acl) leaves out what that user may not read; in
"audit" mode it ranks everything and reports the denials instead, to try a
policy out before enforcing it. Plain recall and search read as an
anonymous user: restricted records are left out.

    python examples/multi_user_memory.py [STORE_DIR]

Without STORE_DIR the store lives in a temporary directory.
"""

import sys
import tempfile
from pathlib import Path

from vesk import Vesk

USERS = {
    "alice": {"roles": ["manager"], "groups": ["kiln-team"]},
    "bob": {"roles": ["staff"], "groups": ["kiln-team"]},
    "carol": {"roles": ["staff"], "groups": ["shop-team"]},
}


def run(store_dir: Path) -> None:
    with Vesk(str(store_dir)) as brain:
        public = brain.store("The studio opens at 9 and the kiln room at 10", tags=["studio"])
        team = brain.store("Kiln team: the celadon batch fires on Thursday at 1240 degrees", tags=["kiln"])
        salary = brain.store("Bob's salary review in the studio is due in March", tags=["hr"])
        diary = brain.store("Carol's note to self: ask about a studio day off in May", tags=["personal"])

        brain.set_record_acl(team, "restricted", read_groups=["kiln-team"], policy_version="2026-12")
        brain.set_record_acl(salary, "restricted", read_roles=["manager"], read_principals=["bob"],
                             policy_version="2026-12")
        brain.set_record_acl(diary, "restricted", read_principals=["carol"], policy_version="2026-12")
        print(f"{brain.count()} records: 1 public, 3 restricted\n")

        for user, who in USERS.items():
            answer = brain.recall_structured_acl("studio kiln salary day off", subject_id=user, **who)
            seen = [item["content"] for item in answer["results"]]
            print(f"{user} ({', '.join(who['roles'] + who['groups'])}): {len(seen)} of "
                  f"{answer['evaluated_count']} records, {answer['denied_count']} denied")
            for text in seen:
                print(f"  - {text}")

        print("\ncheck_record_access on the salary review:")
        for user, who in USERS.items():
            decision = brain.check_record_access(salary, subject_id=user, **who)
            print(f"  {user}: allowed={decision['allowed']} ({decision['reason']})")

        audit = brain.recall_structured_acl("studio kiln salary day off", enforcement_mode="audit",
                                            subject_id="carol", **USERS["carol"])
        print(f"\naudit mode for carol: {len(audit['results'])} ranked, would deny:")
        for denial in audit["audit_decisions"]:
            print(f"  {denial['record_id']}: {denial['reason']} (policy {denial['policy_version']})")

        anonymous = [item["id"] for item in brain.recall_structured("studio kiln salary day off")]
        print(f"\nplain recall (anonymous) sees only the public record: {anonymous == [public]}")


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "shared")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "shared")


if __name__ == "__main__":
    main()
