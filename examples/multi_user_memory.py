"""Access-controlled memory for several users in one store.

Shared facts stay public; private and team memories are restricted to the
people, roles or groups named in their access list. Recall on behalf of a
user (recall_structured_acl) leaves out what that user may not read; in
"audit" mode it ranks everything and reports the denials instead, to try a
policy out before enforcing it. Plain recall and search read as an
anonymous user: restricted records are left out.

recall_structured_acl has no rendered, token-budgeted form: an agent that
hands one user a context renders these results itself. When users share
nothing but public facts, one namespace per user is simpler: recall(query,
namespace=[user_namespace, "default"]) renders and budgets it.

    python examples/multi_user_memory.py [WORK_DIR]

The store lives in WORK_DIR/shared, or in a temporary directory without
WORK_DIR. Each run starts that store afresh: a restricted record is never
taken for a duplicate of a text stored again, so running the example over
its own store would hold each restricted memory twice.
"""

import shutil
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from vesk import Vesk


@dataclass(frozen=True)
class Reader:
    roles: list[str]
    groups: list[str]


USERS = {
    "alice": Reader(roles=["manager"], groups=["kiln-team"]),
    "bob": Reader(roles=["staff"], groups=["kiln-team"]),
    "carol": Reader(roles=["staff"], groups=["shop-team"]),
}
QUERY = "studio kiln salary day off"


def run(store_dir: Path) -> None:
    if (store_dir / "brain.vesk").exists():  # the store of an earlier run
        shutil.rmtree(store_dir)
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
            answer = brain.recall_structured_acl(QUERY, subject_id=user, roles=who.roles, groups=who.groups)
            seen = [item["content"] for item in answer["results"]]
            print(f"{user} ({', '.join(who.roles + who.groups)}): {len(seen)} of "
                  f"{answer['evaluated_count']} records, {answer['denied_count']} denied")
            for text in seen:
                print(f"  - {text}")

        print("\ncheck_record_access on the salary review:")
        for user, who in USERS.items():
            decision = brain.check_record_access(salary, subject_id=user, roles=who.roles, groups=who.groups)
            if decision is None:  # only for an id the store does not hold
                continue
            print(f"  {user}: allowed={decision['allowed']} ({decision['reason']})")

        carol = USERS["carol"]
        audit = brain.recall_structured_acl(QUERY, enforcement_mode="audit", subject_id="carol",
                                            roles=carol.roles, groups=carol.groups)
        print(f"\naudit mode for carol: {len(audit['results'])} ranked, would deny:")
        for denial in audit["audit_decisions"]:
            print(f"  {denial['record_id']}: {denial['reason']} (policy {denial['policy_version']})")

        anonymous = [item["id"] for item in brain.recall_structured(QUERY)]
        print(f"\nplain recall (anonymous) sees only the public record: {anonymous == [public]}")


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "shared")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "shared")


if __name__ == "__main__":
    main()
