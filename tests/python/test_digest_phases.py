"""The digest phases of run_maintenance as a caller sees them: task
reminders, archival by rule and the cross-connection count."""

import datetime

from vesk._core import ArchivalRule, MaintenanceConfig


def only_digest(**switches):
    """A configuration whose core phases change nothing."""
    c = MaintenanceConfig()
    c.decay_enabled = c.reflect_enabled = c.insights_enabled = c.consolidation_enabled = False
    for name, value in switches.items():
        setattr(c, name, value)
    return c


def test_task_reminders_overdue_and_today_first_tomorrow_last(store):
    today = datetime.datetime.now(datetime.timezone.utc).date()
    day = datetime.timedelta(days=1)

    def task(content, due, **extra):
        store.store(content, tags=["scheduled-task"],
                    metadata={"status": "active", "due_date": due, **extra})

    task("fetch the clay", (today + day).isoformat())
    task("ring the gallery", f"{today.isoformat()}T09:00:00+00:00", description="order cone packs")
    task("sweep the studio", (today - 2 * day).strftime("%Y-%m-%d"))
    task("glaze the bowls", (today + 3 * day).isoformat())
    store.store("a done task", tags=["scheduled-task"], metadata={"status": "done", "due_date": today.isoformat()})
    r = store.run_maintenance()
    assert r.task_reminders == [
        f"Overdue: sweep the studio (was due {(today - 2 * day).isoformat()})",
        "Due today: order cone packs",
        "Due tomorrow: fetch the clay",
    ]
    assert r.hotspots.task_reminders_found == 3


def test_archival_rule_keeps_the_newest_and_strips_links_to_the_rest(store):
    ids = []
    for i in range(25):
        stamp = f"2020-01-{i + 1:02d}T12:00:00+00:00"
        ids.append(store.store(f"summary of session number {i} about {i * 7919} things",
                               tags=["session-summary"], metadata={"timestamp": stamp}))
    keeper = store.store("the kiln log that cites the first sessions")
    for target in ids[:7]:
        store.connect(keeper, target, 0.5, "cites")
    config = only_digest()
    config.archival_rules = [ArchivalRule("session-summary", 14, 20)]
    store.configure_maintenance(config)

    r = store.run_maintenance()
    assert r.records_archived == 5
    assert store.count() == 21
    assert all(store.get(i) is None for i in ids[:5])
    assert all(store.get(i) is not None for i in ids[5:])
    archived = set(ids[:5])
    for i in ids[5:] + [keeper]:
        rec = store.get(i)
        assert not archived & set(rec.connections), i
        assert not archived & set(rec.connection_types), i
    assert set(store.get(keeper).connections) == set(ids[5:7])

    # Nothing more is due; with archival off nothing goes either.
    assert store.run_maintenance().records_archived == 0
    config.archival_enabled = False
    config.archival_rules = [ArchivalRule("session-summary", 14, 0)]
    store.configure_maintenance(config)
    assert store.run_maintenance().records_archived == 0
    assert store.count() == 21


def test_archival_survives_reopening(tmp_path):
    from vesk._core import Vesk
    path = str(tmp_path / "store")
    with Vesk(path) as v:
        old = v.store("a cached page about wood ash glazes", tags=["web-search-cache"],
                      metadata={"timestamp": "2020-03-01T00:00:00+00:00"})
        v.store("a note kept as it is")
        v.configure_maintenance(only_digest())
        assert v.run_maintenance().records_archived == 1
    with Vesk(path) as v:
        assert v.get(old) is None and v.count() == 1


def test_cross_connections_count_indirect_paths(store):
    store.configure_maintenance(only_digest(archival_enabled=False))
    a = store.store("the kiln was fired on monday")
    b = store.store("porcelain slip needs sieving twice")
    c = store.store("our gallery opens in the spring")
    store.connect(a, b, 0.5)
    store.connect(b, c, 0.5)
    r = store.run_maintenance()
    assert r.cross_connections == 2 and r.hotspots.cross_connections_found == 2
    store.connect(a, c, 0.5)
    assert store.run_maintenance().cross_connections == 0
    store.configure_maintenance(only_digest(synthesis_enabled=False))
    store.connect(a, store.store("the wheel motor hums at low speed"), 0.5)
    assert store.run_maintenance().cross_connections == 0
