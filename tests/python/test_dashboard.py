"""The live dashboard served by `tarvex dashboard` on a free loopback port and opened in headless
Chromium: the studies list, every chart of a study, live trials from another process, the table's
sorting and paging, stored payloads shown as text, and what it says when it cannot read."""

import contextlib
import json
import math
import signal
import subprocess
import sys
import urllib.error
import urllib.request

import pytest

import tarvex as tv
from browser import Browser

PAYLOAD = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>'


@contextlib.contextmanager
def dashboard(storage, *args):
    """The dashboard of storage, served by the command line on a free port: its address."""
    run = subprocess.Popen(
        [sys.executable, "-m", "tarvex", "dashboard", "--storage", storage, "--port", "0", *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        line = run.stdout.readline()
        assert line.startswith("Serving the dashboard at http://"), line + run.stderr.read()
        yield line.split(" at ")[1].split()[0].rstrip("/")
    finally:
        run.send_signal(signal.SIGINT)
        try:
            run.wait(timeout=10)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            pytest.fail("the dashboard did not stop on Ctrl-C")


def get(url, host=None):
    """(status, decoded JSON or text, headers) of a GET."""
    request = urllib.request.Request(url, headers={"Host": host} if host else {})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            status, body, headers = reply.status, reply.read(), reply.headers
    except urllib.error.HTTPError as error:
        status, body, headers = error.code, error.read(), error.headers
    text = body.decode()
    return status, json.loads(text) if "json" in headers.get("content-type", "") else text, headers


def objective(trial):
    x = trial.suggest_float(f"x {PAYLOAD}", -2.0, 2.0)
    kind = trial.suggest_categorical("kind", [PAYLOAD, "plain"])
    n = trial.suggest_int("n", 1, 8, log=True)
    trial.set_user_attr("note", PAYLOAD)
    for step in range(3):
        trial.report(x * x + step, step)
    if trial.number == 3:
        raise ValueError(PAYLOAD)
    return x * x + n / 8 + (kind == "plain")


@pytest.fixture(scope="module")
def storage(tmp_path_factory):
    url = f"sqlite:///{tmp_path_factory.mktemp('dashboard')}/studies.db"
    single = tv.create_study(study_name=f"tuning {PAYLOAD}", storage=url, sampler=tv.RandomSampler(seed=1))
    single.optimize(objective, n_trials=60, catch=ValueError)
    several = tv.create_study(
        study_name="two objectives",
        storage=url,
        directions=["minimize", "maximize"],
        objective_names=["error", "speed"],
        sampler=tv.RandomSampler(seed=2),
    )
    several.optimize(lambda t: (t.suggest_float("a", 0, 1), t.suggest_float("b", 0, 1)), n_trials=20)
    return url


@pytest.fixture(scope="module")
def served(storage):
    with dashboard(storage) as address:
        yield address


@pytest.fixture(scope="module")
def browser():
    with Browser() as b:
        yield b


def cells(browser, column):
    return browser.evaluate(
        "(() => { const heads = Array.from(document.querySelectorAll('#trials-table th')).map(h => h.textContent);"
        f"const c = heads.indexOf({json.dumps(column)});"
        "return Array.from(document.querySelectorAll('#trials-table tbody tr')).map(r => r.cells[c].textContent); })()"
    )


def test_the_studies_and_a_study_with_every_chart_show_stored_text_as_text(served, browser):
    browser.open(served + "/")
    browser.wait_for("document.body.dataset.ready === 'true'")
    rows = browser.evaluate(
        "Array.from(document.querySelectorAll('#studies-table tbody tr'), r => Array.from(r.cells, c => c.innerText))"
    )
    assert [r[0] for r in rows] == [f"tuning {PAYLOAD}", "two objectives"]
    assert rows[0][2:7] == ["60", "59", "0", "1", "0"] and rows[1][1] == "error (minimize), speed (maximize)"
    assert "Last updated" in browser.evaluate("document.getElementById('updated').textContent")

    browser.evaluate("document.querySelector('#studies-table a').click()")
    browser.wait_for("location.pathname.startsWith('/studies/') && document.body?.dataset.ready === 'true'")
    states = browser.evaluate(
        "Object.fromEntries(Array.from(document.querySelectorAll('.chart'), c => [c.id, c.dataset.state]))"
    )
    assert states == {
        f"chart-{k}": "drawn"
        for k in ("history", "intermediate", "parallel", "slice", "contour", "importances", "timeline")
    }
    assert browser.evaluate("document.getElementById('title').textContent") == f"tuning {PAYLOAD}"
    assert browser.evaluate("window.pwned") is None and browser.errors == []
    summary = browser.evaluate("document.getElementById('summary').innerText")
    assert "60 (59 complete, 1 failed)" in summary and "Best value" in summary

    browser.evaluate("document.querySelector('#trials-table tbody tr[data-number=\"3\"]').click()")
    browser.wait_for("document.getElementById('detail').dataset.number === '3'")
    detail = browser.evaluate("document.getElementById('detail').innerText")
    assert "Failed" in detail and f"ValueError: {PAYLOAD}" in detail and "Reports" in detail
    assert browser.evaluate("window.pwned") is None and browser.errors == []


def test_the_table_sorts_and_pages_on_the_server(served, storage, browser):
    browser.open(served + "/studies/1")
    browser.wait_for("document.body.dataset.ready === 'true'")
    assert browser.evaluate("document.getElementById('where').textContent") == "Page 1 of 2 (60 trials)"
    stored = tv.load_study(study_name=f"tuning {PAYLOAD}", storage=storage)
    completed = sorted(t.value for t in stored.trials if t.value is not None)

    def click(column):
        browser.evaluate(
            "Array.from(document.querySelectorAll('#trials-table th'))"
            f".find(h => h.textContent === {json.dumps(column)}).click()"
        )

    click("value")
    browser.wait_for("document.querySelector('#trials-table th[data-order=asc]')?.textContent === 'value'")
    assert [float(v) for v in cells(browser, "value")] == pytest.approx(completed[:50], rel=1e-5)
    click("value")
    browser.wait_for("document.querySelector('#trials-table th[data-order=desc]')?.textContent === 'value'")
    assert [float(v) for v in cells(browser, "value")] == pytest.approx(completed[::-1][:50], rel=1e-5)
    browser.evaluate("document.getElementById('next').click()")
    browser.wait_for("document.getElementById('where').textContent.startsWith('Page 2 of 2')")
    shown = cells(browser, "value")
    assert [float(v) for v in shown[:-1]] == pytest.approx(completed[::-1][50:], rel=1e-5)
    assert shown[-1] == ""  # the failed trial has no value, and comes last whichever the direction
    assert browser.errors == []


def test_a_trial_of_another_process_appears_without_a_reload(served, storage, browser):
    browser.open(served + "/studies/2")
    browser.wait_for("document.body.dataset.ready === 'true'")
    states = browser.evaluate("Array.from(document.querySelectorAll('.chart'), c => c.id + ' ' + c.dataset.state)")
    assert states == ["chart-history drawn", "chart-pareto drawn", "chart-hypervolume drawn", "chart-timeline drawn"]
    loaded = browser.evaluate("document.getElementById('where').textContent")
    code = (
        "import tarvex as tv, sys; s = tv.load_study(study_name='two objectives', storage=sys.argv[1]);"
        "s.optimize(lambda t: (t.suggest_float('a', 0, 1), 0.5), n_trials=1)"
    )
    subprocess.run([sys.executable, "-c", code, storage], check=True, timeout=60)
    browser.wait_for("document.getElementById('where').textContent.includes('(21 trials)')", timeout=20)
    assert loaded.endswith("(20 trials)") and browser.errors == []


def test_the_interface_answers_bad_requests_and_foreign_hosts_plainly(served):
    status, body, headers = get(served + "/api/studies")
    assert status == 200 and [s["name"] for s in body["studies"]] == [f"tuning {PAYLOAD}", "two objectives"]
    assert "script-src 'self'" in headers["Content-Security-Policy"]
    missing = {"error": f"{body['storage']} holds no study of id 99 (deleted?)"}
    assert get(served + "/api/studies/99")[:2] == (404, missing)
    status, body, _ = get(served + "/api/studies/1/trials?sort=nope")
    assert status == 400 and body["error"].startswith("sort must name a column of the table (number, state, value")
    status, body, _ = get(served + "/api/studies/1/trials?sort=params_n&order=desc&per_page=7&page=1")
    assert status == 200 and body["page"] == 1 and len(body["rows"]) == 7
    status, body, _ = get(served + "/api/studies/1/trials/3")
    assert body["state"] == "Failed" and body["params"]["kind"] in (PAYLOAD, "plain")
    assert body["distributions"]["kind"]["choices"] == [PAYLOAD, "plain"]
    # DNS rebinding: a page of another site whose name points here may not read the studies.
    assert get(served + "/api/studies", host="attacker.example")[0] == 400
    assert get(served + "/api/studies", host="127.0.0.1.attacker.example:80")[0] == 400
    assert get(served + "/api/studies", host="localhost:9")[0] == 200 and get(served + "/", host="[::1]:9")[0] == 200


def test_what_cannot_be_read_is_said_in_a_line(tmp_path, browser):
    run = subprocess.run(
        [sys.executable, "-m", "tarvex", "dashboard", "--storage", f"sqlite:///{tmp_path}/typo.db", "--port", "0"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 2 and "typo.db" in run.stderr and "Traceback" not in run.stderr
    with socket_closed() as port:
        secret = "s3cr3t-pw"
        with dashboard(f"postgresql://tarvex:{secret}@127.0.0.1:{port}/nowhere") as address:
            status, body, _ = get(address + "/api/studies")
            assert status == 503 and "cannot open the storage" in body["error"] and secret not in body["error"]
            browser.open(address + "/")
            browser.wait_for("!document.getElementById('error').hidden")
            shown = browser.evaluate("document.getElementById('error').textContent")
            assert "cannot open the storage" in shown and secret not in shown


def test_listening_beyond_this_machine_is_warned_about(storage):
    run = subprocess.Popen(
        [sys.executable, "-m", "tarvex", "dashboard", "--storage", storage, "--port", "0", "--host", "0.0.0.0"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    address = run.stdout.readline().split(" at ")[1].split()[0]
    assert get(address + "api/studies")[0] == 200  # any host name is answered there
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=10)
    assert "anyone who can reach this machine there can read the studies" in err


@contextlib.contextmanager
def socket_closed():
    """A loopback port that nothing listens on."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    yield port


def test_a_study_deleted_under_an_open_page_is_said_to_be_gone(tmp_path, browser):
    url = f"sqlite:///{tmp_path}/gone.db"
    tv.create_study(study_name="brief", storage=url).optimize(lambda t: t.suggest_float("x", 0, 1), n_trials=3)
    with dashboard(url) as address:
        browser.open(address + "/studies/1")
        browser.wait_for("document.body.dataset.ready === 'true'")
        tv.delete_study(study_name="brief", storage=url)
        browser.wait_for("!document.getElementById('error').hidden", timeout=20)
        assert "holds no study of id 1 (deleted?)" in browser.evaluate("document.getElementById('error').textContent")


def test_nan_and_missing_cells_sort_last_in_both_directions(tmp_path):
    url = f"sqlite:///{tmp_path}/nan.db"
    study = tv.create_study(storage=url, sampler=tv.RandomSampler(seed=4))
    values = iter([3.0, math.nan, 1.0, 2.0])
    study.optimize(lambda t: t.suggest_float("x", 0, 1) * 0 + next(values), n_trials=4)
    study.add_trial({"y": 1.0}, 0.5)
    with dashboard(url) as address:
        for order, expected in (("asc", [4, 2, 3, 0, 1]), ("desc", [0, 3, 2, 4, 1])):
            _, body, _ = get(f"{address}/api/studies/1/trials?sort=value&order={order}")
            assert [row[0] for row in body["rows"]] == expected
        _, body, _ = get(f"{address}/api/studies/1/trials?sort=params_x&order=desc")
        assert [row[0] for row in body["rows"]][-1] == 4  # the added trial has no x
