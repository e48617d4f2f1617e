#!/usr/bin/python3
"""The dashboard in a real browser against a real station server.

Three socket virtual programmers (one good, one refusing every request, one slow to
answer), a jobs folder with jobs made by `qarvel job new`, `qarvel serve` on a free loopback
port with a station folder of its own. Headless chromium loads the page; a job started from
its form on two programmers must show their progress and results, the failure with its
reason, and the yields `qarvel report --by job --json` reads from the same ledger, and the
language switch must put the English catalogue texts in place. A chip of the slow one,
aborted from its row half-way, must end interrupted.

Usage: dashboard_browser_test.py --qarvel PATH --virtual-programmer PATH --source-dir DIR
Chromium from $CHROMIUM or PATH, its driver from $CHROMEDRIVER or PATH.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
# Generous: a loaded machine under the sanitizers starts chromium slowly.
TIMEOUT_S = 60


def catalogue(source_dir):
    """The dashboard's rows of the catalogue, read from its source: id -> (zh, en)."""
    with open(os.path.join(source_dir, 'src/core/texts.cpp'), encoding='utf-8') as f:
        text = f.read()
    string = r'"((?:[^"\\]|\\.)*)"'
    rows = {}
    for m in re.finditer(r'\{Msg::k\w+,\s*"(dashboard\.[a-z0-9_]+)",\s*' + string + r',\s*' + string +
                         r'\}', text):
        rows[m.group(1)] = (m.group(2), m.group(3))
    return rows


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def find_program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        raise RuntimeError(f'{name} not found (set {variable} or install it: scripts/install-deps)')
    return path


class VirtualProgrammer:
    """qarvel-virtual-programmer --socket PATH, ready once it says it listens."""

    def __init__(self, folder, serial, extra=()):
        self.path = os.path.join(folder, serial + '.sock')
        self.process = subprocess.Popen(
            [ARGS.virtual_programmer, '--socket', self.path, '--serial', serial, *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if 'listening' not in line:
            self.stop()
            raise RuntimeError(f'virtual programmer {serial} did not start: {line!r}')
        self.device = 'socket:' + self.path

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def wait_for(what, condition, timeout=TIMEOUT_S):
    """condition() until it gives a true value; polled, never slept on blindly."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.1)


class DashboardInBrowser(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # Each thing started is ended by its class cleanup, which runs even when a later
        # step of the set-up fails (an orphaned programmer would hold ctest's pipes open).
        cls.texts = catalogue(ARGS.source_dir)
        cls.folder = tempfile.mkdtemp(prefix='qarvel-dashboard-')
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.station = os.path.join(cls.folder, 'station')
        jobs = os.path.join(cls.station, 'jobs')
        os.makedirs(jobs)
        cls.env = dict(os.environ, QARVEL_STATION_DIR=cls.station)
        image = os.path.join(cls.folder, 'fw.bin')
        with open(image, 'wb') as f:
            f.write(b'abc')
        cls.qarvel(['job', 'new', os.path.join(jobs, 'line.qjob'), image, '--chip', 'TQ3K7001'])
        # A chip of many transfers, on a programmer slow to answer each: it runs for seconds,
        # long enough to be seen half-way and aborted.
        long_image = os.path.join(cls.folder, 'long.bin')
        with open(long_image, 'wb') as f:
            f.write(bytes((i * 31 + 7) & 0xFF for i in range(16384)))
        cls.qarvel(['job', 'new', os.path.join(jobs, 'long.qjob'), long_image, '--chip',
                    'TQ3K7001'])
        cls.good = VirtualProgrammer(cls.folder, 'VPGOOD01')
        cls.addClassCleanup(cls.good.stop)
        cls.bad = VirtualProgrammer(cls.folder, 'VPBAD001', ['--fault', 'status:*'])
        cls.addClassCleanup(cls.bad.stop)
        cls.slow = VirtualProgrammer(cls.folder, 'VPSLOW01', ['--response-delay-us', '200000'])
        cls.addClassCleanup(cls.slow.stop)
        cls.port = free_port()
        cls.base = f'http://127.0.0.1:{cls.port}'
        cls.server_log = open(os.path.join(cls.folder, 'serve.log'), 'w')
        cls.addClassCleanup(cls.server_log.close)
        cls.server = subprocess.Popen(
            [ARGS.qarvel, 'serve', '--listen', f'127.0.0.1:{cls.port}', '--station', 'line-1',
             '--device', cls.good.device, '--device', cls.bad.device, '--device', cls.slow.device],
            env=cls.env, stdout=cls.server_log, stderr=subprocess.STDOUT)
        cls.addClassCleanup(cls.stop_server)
        wait_for('the server to answer', cls.server_answers)
        cls.browser = cls.start_browser()
        cls.addClassCleanup(cls.browser.quit)

    @classmethod
    def stop_server(cls):
        if cls.server.poll() is None:
            cls.server.send_signal(signal.SIGTERM)
            try:
                cls.server.wait(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                cls.server.kill()
                cls.server.wait()

    @classmethod
    def qarvel(cls, args):
        done = subprocess.run([ARGS.qarvel, '--lang', 'en', *args], env=cls.env,
                              capture_output=True, text=True, timeout=TIMEOUT_S)
        if done.returncode != 0:
            raise AssertionError(f'qarvel {" ".join(args)}: {done.returncode}\n{done.stderr}')
        return done.stdout

    @classmethod
    def server_answers(cls):
        if cls.server.poll() is not None:
            cls.server_log.flush()
            with open(cls.server_log.name) as f:
                raise AssertionError(f'qarvel serve ended ({cls.server.returncode}): {f.read()}')
        try:
            with urllib.request.urlopen(cls.base + '/api/v1/station', timeout=5) as response:
                return response.status == 200
        except (urllib.error.URLError, ConnectionError):
            return False

    @classmethod
    def start_browser(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = find_program('CHROMIUM', 'chromium')
        for flag in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--window-size=1400,1200',
                     '--user-data-dir=' + tempfile.mkdtemp(dir=cls.folder)]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')  # chromium's sandbox refuses to run as root
        service = Service(find_program('CHROMEDRIVER', 'chromedriver'))
        return webdriver.Chrome(options=options, service=service)

    # ---- reading the page ----

    def zh(self, text_id):
        return self.texts[text_id][0]

    def en(self, text_id):
        return self.texts[text_id][1]

    def script(self, code, *args):
        return self.browser.execute_script(code, *args)

    def programmer_row(self, serial):
        return self.script(
            '''const row = [...document.querySelectorAll('#programmers tbody tr')]
                   .find((r) => r.dataset.serial === arguments[0]);
               if (!row) return null;
               const text = (c) => row.querySelector(c).textContent;
               return {state: row.dataset.state, stateText: text('.state'),
                       chips: text('.chips'), succeeded: text('.succeeded'),
                       lastResult: text('.last-result'), lastError: text('.last-error')};''',
            serial)

    def yield_row(self, table, key):
        return self.script(
            '''const row = [...document.querySelectorAll(`#${arguments[0]} tbody tr`)]
                   .find((r) => r.dataset.key === arguments[1]);
               if (!row) return null;
               const text = (c) => row.querySelector(c).textContent;
               return {operation: row.dataset.operation, chips: text('.chips'),
                       firstPass: text('.first-pass'), passed: text('.passed'),
                       attempts: text('.attempts'), unknown: text('.unknown'),
                       refused: text('.refused'), firstPassYield: text('.first-pass-yield'),
                       finalYield: text('.final-yield')};''',
            table, key)

    def failures(self):
        return self.script(
            '''return [...document.querySelectorAll('#failures tbody tr')].map((row) =>
                   [...row.cells].map((c) => c.textContent));''')

    def choose_programmers(self, serials):
        """Untick 'all' and tick just these programmers."""
        everyone = self.browser.find_element(By.ID, 'start-all')
        if everyone.is_selected():
            everyone.click()
        for box in self.browser.find_elements(By.CSS_SELECTOR, '#start-serials input'):
            if box.is_selected() != (box.get_attribute('value') in serials):
                box.click()

    @staticmethod
    def percent_of(shown):
        m = re.fullmatch(r'(\d+\.\d) %', shown)
        if not m:
            raise AssertionError(f'not a yield: {shown!r}')
        return float(m.group(1))

    # ---- the test ----

    def test_a_job_started_from_the_page_shows_its_progress_results_and_yields(self):
        b = self.browser
        b.get(self.base + '/')
        # Chinese first, whatever the browser's own language.
        b.find_element(By.ID, 'lang-zh').click()
        wait_for('the Chinese title', lambda: b.find_element(By.TAG_NAME, 'h1').text ==
                 self.zh('dashboard.title'))
        self.assertEqual(b.title, self.zh('dashboard.title'))
        wait_for('the programmers', lambda: self.programmer_row('VPGOOD01') and
                 self.programmer_row('VPBAD001') and self.programmer_row('VPSLOW01'))
        self.assertEqual(self.programmer_row('VPGOOD01')['state'], 'idle')
        # A loopback station asks for no token.
        self.assertFalse(b.find_element(By.ID, 'token-box').is_displayed())

        # Every state and percent each programmer's row shows, from now on: rows and bars
        # are put in whole, so each one added says what was shown at that moment, however
        # quickly the next replaced it.
        self.script(
            '''window.seen = [];
               new MutationObserver((changes) => {
                 for (const change of changes) {
                   for (const node of change.addedNodes) {
                     if (node.nodeType !== Node.ELEMENT_NODE) continue;
                     const row = node.closest('tr') || node.querySelector('tr');
                     const bar = node.classList.contains('bar') ? node : node.querySelector('.bar');
                     if (row && bar) {
                       window.seen.push([row.dataset.serial, row.dataset.state,
                                         Number(bar.dataset.percent)]);
                     }
                   }
                 }
               }).observe(document.querySelector('#programmers tbody'),
                          {subtree: true, childList: true});''')

        wait_for('the job in the form', lambda: 'line.qjob' in [
            o.get_attribute('value') for o in b.find_elements(By.CSS_SELECTOR, '#start-job option')])
        b.find_element(By.CSS_SELECTOR, '#start-job option[value="line.qjob"]').click()
        self.choose_programmers(['VPGOOD01', 'VPBAD001'])
        b.find_element(By.ID, 'start-button').click()
        outcome = wait_for('the start', lambda: b.find_element(By.ID, 'start-outcome').text)
        self.assertTrue(outcome.startswith(self.zh('dashboard.started').replace('%1', '')), outcome)
        self.assertIn('VPGOOD01', outcome)
        self.assertIn('VPBAD001', outcome)
        self.assertNotIn('VPSLOW01', outcome)

        # The chips end: the good programmer's succeeded, the other's failed with its reason.
        good = wait_for('the good chip\'s result',
                        lambda: (r := self.programmer_row('VPGOOD01')) and r['lastResult'] and r)
        bad = wait_for('the failed chip\'s result',
                       lambda: (r := self.programmer_row('VPBAD001')) and r['lastResult'] and r)
        self.assertEqual(good['lastResult'], 'ok')
        self.assertEqual((good['chips'], good['succeeded']), ('1', '1'))
        self.assertNotEqual(bad['lastResult'], 'ok')
        self.assertNotEqual(bad['lastError'], '')
        self.assertEqual((bad['chips'], bad['succeeded']), ('1', '0'))
        seen = self.script('return window.seen;')
        self.assertIn(['VPGOOD01', 'running'], [s[:2] for s in seen])
        self.assertIn(100, [s[2] for s in seen if s[0] == 'VPGOOD01'], seen)

        # The failure row, with the reason the ledger holds.
        failure = wait_for('the failure row', lambda: [f for f in self.failures()
                                                       if f[1] == 'VPBAD001'])
        self.assertEqual(len(failure), 1, failure)
        records = [json.loads(line) for line in self.qarvel(['records', '--format', 'json'])
                   .splitlines() if line]
        failed = [r for r in records if r['serial'] == 'VPBAD001']
        self.assertEqual(len(failed), 1, records)
        self.assertEqual(failure[0][2:], ['line.qjob', failed[0]['result'], failed[0]['error']])

        # The yields by job, as the report reads them from the same ledger.
        row = wait_for('the job\'s yields', lambda: (r := self.yield_row('yield-job', 'line.qjob'))
                       and r['chips'] == '2' and r)
        report = [json.loads(line) for line in self.qarvel(['report', '--by', 'job', '--json'])
                  .splitlines() if line]
        chips = [r for r in report if r['section'] == 'chips' and r['job'] == 'line.qjob']
        self.assertEqual(len(chips), 1, report)
        expected = chips[0]
        self.assertEqual(row['operation'], expected['operation'])
        self.assertEqual(
            (row['chips'], row['firstPass'], row['passed'], row['attempts'], row['unknown'],
             row['refused']),
            tuple(str(expected[k]) for k in ('chips', 'first_pass', 'passed', 'attempts',
                                             'outcome_unknown', 'refused')))
        self.assertAlmostEqual(self.percent_of(row['firstPassYield']),
                               expected['first_pass_yield'], delta=0.05)
        self.assertAlmostEqual(self.percent_of(row['finalYield']), expected['final_yield'],
                               delta=0.05)
        # One good chip of two, whoever computes it.
        self.assertEqual(row['finalYield'], '50.0 %')
        by_programmer = self.yield_row('yield-serial', 'VPBAD001')
        self.assertEqual(by_programmer and by_programmer['finalYield'], '0.0 %')

        # English: the catalogue's English texts replace the Chinese ones.
        b.find_element(By.ID, 'lang-en').click()
        wait_for('the English title', lambda: b.find_element(By.TAG_NAME, 'h1').text ==
                 self.en('dashboard.title'))
        self.assertEqual(b.title, self.en('dashboard.title'))
        state = self.programmer_row('VPGOOD01')
        self.assertEqual(state['stateText'], self.en(f'dashboard.state_{state["state"]}'))
        self.assertEqual(b.find_element(By.CSS_SELECTOR, '#yield-job th').text,
                         self.en('dashboard.by_job'))
        self.assertEqual(b.find_element(By.CSS_SELECTOR, '#failures-box h2').text,
                         self.en('dashboard.failures'))

    def test_an_abort_from_the_page_interrupts_the_running_chip(self):
        b = self.browser
        b.get(self.base + '/')
        wait_for('the slow programmer', lambda: self.programmer_row('VPSLOW01'))
        wait_for('the long job in the form', lambda: 'long.qjob' in [
            o.get_attribute('value') for o in b.find_elements(By.CSS_SELECTOR, '#start-job option')])
        b.find_element(By.CSS_SELECTOR, '#start-job option[value="long.qjob"]').click()
        self.choose_programmers(['VPSLOW01'])
        b.find_element(By.ID, 'start-button').click()

        # Half-way: running, its bar moved on from 0, the abort button there.
        def half_way():
            return self.script(
                '''const row = [...document.querySelectorAll('#programmers tbody tr')]
                       .find((r) => r.dataset.serial === 'VPSLOW01');
                   const bar = row && row.querySelector('.bar');
                   return Boolean(row && row.dataset.state === 'running' &&
                                  Number(bar.dataset.percent) > 0 && row.querySelector('.abort'));''')
        wait_for('the slow chip half-way', half_way)
        b.find_element(By.CSS_SELECTOR, 'tr[data-serial="VPSLOW01"] button.abort').click()
        wait_for('the abort said', lambda: b.find_element(By.ID, 'start-outcome').text ==
                 self.texts['dashboard.aborting'][self.language()].replace('%1', 'VPSLOW01'))
        row = wait_for('the aborted chip\'s result',
                       lambda: (r := self.programmer_row('VPSLOW01')) and r['lastResult'] and r)
        self.assertEqual(row['lastResult'], 'interrupted')
        wait_for('the programmer idle again', lambda: self.programmer_row('VPSLOW01')['state'] ==
                 'idle')
        records = [json.loads(line) for line in self.qarvel(['records', '--format', 'json'])
                   .splitlines() if line]
        self.assertEqual([r['result'] for r in records if r['serial'] == 'VPSLOW01'],
                         ['interrupted'])

    def language(self):
        """0 for Chinese, 1 for English: the column of the catalogue the page shows."""
        return 1 if self.script('return document.documentElement.lang') == 'en' else 0


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--qarvel', required=True)
    parser.add_argument('--virtual-programmer', required=True)
    parser.add_argument('--source-dir', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
