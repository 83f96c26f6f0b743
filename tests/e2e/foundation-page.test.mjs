// The editor page: its head and scripts, the shortcuts, the panels on narrow
// screens, the dialogs, the toast and the layout at every breakpoint.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, openPage } from './harness.mjs';
import { storageInit, workspace, note, booted } from './storage-faults.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const MOD = process.platform === 'darwin' ? 'Meta' : 'Control';
const seed = { idb: workspace([note('n1', 'Note one', 'Body one'), note('n2', 'Note two', 'Body two', { trashed: true })]) };

async function open({ width = 1280, height = 800, arg = seed, reducedMotion, pausedClock = false } = {}) {
  const opened = await openPage(env, '/app/', { init: storageInit, initArg: arg, context: { viewport: { width, height }, reducedMotion }, pausedClock });
  await booted(opened.page);
  return opened;
}

const hasClass = (page, id, cls) => page.evaluate(([i, c]) => document.getElementById(i).classList.contains(c), [id, cls]);
const display = (page, selector) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).display, selector);
// Until every CSS transition running now has ended (asking for them brings the styles up to date first).
const transitionsDone = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));

describe('page source', () => {
  test('head in order, every script present and deferred in its place, no script error', async () => {
    const { page, context, errors } = await open();
    const head = await page.evaluate(() => [...document.head.children].map((el) => el.outerHTML.replace(/\s+/g, ' ')));
    const expectedHead = [
      /^<meta charset="utf-8">$/,
      /name="viewport" content="width=device-width,initial-scale=1"/,
      /name="theme-color" content="#1b293d"/,
      /name="author" content="Orvane Dovek"/,
      /name="apple-mobile-web-app-capable" content="yes"/,
      /name="apple-mobile-web-app-status-bar-style" content="default"/,
      /name="apple-mobile-web-app-title" content="Orvane Notepad"/,
      /rel="apple-touch-icon" sizes="180x180" href="..\/assets\/apple-touch-icon.png"/,
      /name="description" content="Orvane Notepad v2.5 advanced editor/,
      /^<title>Workspace \| Orvane Notepad<\/title>$/,
      /rel="icon" href="..\/assets\/brand.svg" type="image\/svg\+xml"/,
      /rel="manifest" href="..\/manifest.webmanifest"/,
      /rel="stylesheet" href="..\/assets\/app.css"/,
    ];
    assert.equal(head.length, expectedHead.length, head.join('\n'));
    expectedHead.forEach((re, i) => assert.match(head[i], re));
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

    const order = ['text-formats.js', 'formatting.js', 'docx-export.js', 'docx-import.js', 'backup-integrity.js', 'backup-vault.js',
      'backup-merge.js', 'app.js', 'update-client.js', 'storage-guide.js', 'ad-config.js', 'ads.js'];
    const scripts = await page.evaluate(() => [...document.scripts].map((s) => ({ src: s.getAttribute('src'), defer: s.defer, last: s.parentNode === document.body })));
    const names = scripts.map((s) => s.src.replace('../assets/', ''));
    assert.deepEqual(names, order.filter((n) => names.includes(n)), 'scripts keep the fixed order');
    assert.ok(names.includes('app.js'));
    for (const s of scripts) {
      assert.ok(s.defer && s.last, s.src);
      assert.equal((await page.request.get(new URL(s.src, env.origin + '/app/').href)).status(), 200, s.src);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the hidden attribute wins over the display rules of buttons, labels and panels', async () => {
    const { page, context } = await open();
    for (const id of ['emptyTrashBtn', 'deleteForeverBtn', 'vaultConfirmLabel', 'updateBanner', 'emptyEditor']) {
      await page.evaluate((i) => { document.getElementById(i).hidden = true; }, id);
      assert.equal(await display(page, '#' + id), 'none', id);
      await page.evaluate((i) => { document.getElementById(i).hidden = false; }, id);
      assert.notEqual(await display(page, '#' + id), 'none', id);
    }
    await context.close();
  });
});

describe('keyboard shortcuts', () => {
  test('Ctrl+K focuses and selects the search text; at 650 px it brings the list back, at 651 px the editor stays', async () => {
    for (const [width, editorStays] of [[650, false], [651, true]]) {
      const { page, context } = await open({ width });
      await page.fill('#searchInput', 'note');
      await page.evaluate(() => document.getElementById('shell').classList.add('show-editor'));
      await page.focus('#editor');
      await page.keyboard.press(`${MOD}+k`);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'searchInput');
      assert.deepEqual(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 4]);
      assert.equal(await hasClass(page, 'shell', 'show-editor'), editorStays, `width ${width}`);
      await context.close();
    }
  });

  test('Ctrl+B and Ctrl+I format only in the editor; in the title they are left to the browser', async () => {
    const { page, context } = await open();
    await page.focus('#noteTitle');
    await page.keyboard.press(`${MOD}+b`);
    await page.keyboard.press(`${MOD}+i`);
    assert.equal(await page.inputValue('#noteTitle'), 'Note one');
    await page.click('#editor');
    await page.keyboard.press(`${MOD}+a`);
    await page.keyboard.press(`${MOD}+b`);
    assert.equal(await page.inputValue('#editor'), '**Body one**');
    await page.keyboard.press(`${MOD}+End`);
    await page.keyboard.press(`${MOD}+i`);
    assert.match(await page.inputValue('#editor'), /^\*\*Body one\*\*\*italic text\*$/);
    await context.close();
  });

  test('Ctrl+N makes a new blank note with Shift held too; Escape closes the drawer', async () => {
    const { page, context } = await open({ width: 400 });
    await page.keyboard.press(`${MOD}+Shift+N`);
    assert.equal(await page.evaluate(() => window.OrvaneNotepadNoteCount()), 2);
    assert.notEqual(await page.inputValue('#noteTitle'), 'Note one', 'the new note is selected');
    await page.click('#backToList');
    await page.click('#openSidebar');
    assert.equal(await hasClass(page, 'sidebar', 'open'), true);
    await page.keyboard.press('Escape');
    assert.equal(await hasClass(page, 'sidebar', 'open'), false);
    await context.close();
  });
});

describe('panels on narrow screens', () => {
  test('menu, close, back and search trigger move between drawer, list and editor', async () => {
    const { page, context } = await open({ width: 375, height: 700 });
    const visible = () => page.evaluate(() => ['sidebar', 'notesPanel', 'editorArea'].filter((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return getComputedStyle(document.getElementById(id)).display !== 'none' && r.right > 1 && r.left < innerWidth;
    }));
    assert.deepEqual(await visible(), ['notesPanel']);
    await page.click('#openSidebar');
    await transitionsDone(page);
    assert.deepEqual(await visible(), ['sidebar', 'notesPanel']);
    await page.click('#closeSidebar');
    await transitionsDone(page);
    assert.deepEqual(await visible(), ['notesPanel']);
    await page.click('.note-card');
    assert.deepEqual(await visible(), ['editorArea']);
    await page.click('#backToList');
    assert.deepEqual(await visible(), ['notesPanel']);
    await page.click('.note-card');
    await page.evaluate(() => document.getElementById('sidebar').classList.add('open'));
    await page.click('#searchTrigger');
    assert.equal(await hasClass(page, 'shell', 'show-editor'), false);
    assert.equal(await hasClass(page, 'sidebar', 'open'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'searchInput');
    await context.close();
  });
});

describe('dialogs', () => {
  test('import/export and settings open from both of their buttons; Escape closes them', async () => {
    const { page, context } = await open();
    for (const [button, dialog] of [['importBtn', 'importDialog'], ['downloadBtn', 'importDialog'], ['settingsBtn', 'settingsDialog'], ['accountBtn', 'settingsDialog']]) {
      await page.click('#' + button);
      assert.equal(await page.evaluate((d) => document.getElementById(d).open && document.getElementById(d).matches(':modal'), dialog), true, button);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate((d) => document.getElementById(d).open, dialog), false);
    }
    await context.close();
  });

  test('Enter in a text field submits through the first submit button: the close button, or Continue in the passphrase dialog', async () => {
    const { page, context } = await open();
    const submitterOnEnter = async (dialog, field, value) => page.evaluate(async ([d, f, v]) => {
      const dlg = document.getElementById(d);
      dlg.showModal();
      let submitter = null;
      dlg.querySelector('form').addEventListener('submit', (e) => { submitter = e.submitter; e.preventDefault(); }, { once: true });
      const input = document.getElementById(f);
      input.value = v;
      input.focus();
      return new Promise((resolve) => {
        input.addEventListener('keydown', () => setTimeout(() => { resolve(submitter && (submitter.id || submitter.value)); dlg.close(); }, 0), { once: true });
      });
    }, [dialog, field, value]).then(async (p) => p);
    for (const [dialog, field, expected] of [['findDialog', 'findText', 'cancel'], ['metaDialog', 'tagsInput', 'cancel'], ['vaultDialog', 'vaultPassphrase', 'vaultContinue']]) {
      const pending = submitterOnEnter(dialog, field, 'long enough passphrase');
      await page.waitForFunction((d) => document.getElementById(d).open, dialog);
      await page.keyboard.press('Enter');
      assert.equal(await pending, expected, dialog);
    }
    await context.close();
  });
});

describe('toast', () => {
  test('a second toast within 2.9 s replaces the first and hides 2.9 s after itself', async () => {
    const { page, context } = await open({ pausedClock: true });
    const shown = () => hasClass(page, 'toast', 'visible');
    await page.keyboard.press(`${MOD}+s`);
    await page.waitForFunction(() => window.__faults.toasts.length === 1);
    assert.equal(await shown(), true);
    await page.clock.runFor(1500);
    await page.keyboard.press(`${MOD}+s`);
    await page.waitForFunction(() => window.__faults.toasts.length === 2);
    // 4,399 ms after the first toast, 2,899 ms after the second: still showing.
    await page.clock.runFor(2899);
    assert.equal(await shown(), true);
    await page.clock.runFor(1);
    assert.equal(await shown(), false);
    await context.close();
  });
});

describe('layout', () => {
  // [width, regions displayed, save badge displayed]
  const widths = [
    [1251, ['sidebar', 'notesPanel', 'editorArea', 'insights'], true, 4],
    [1250, ['sidebar', 'notesPanel', 'editorArea'], true, 3],
    [861, ['sidebar', 'notesPanel', 'editorArea'], true, 3],
    [860, ['sidebar', 'notesPanel', 'editorArea'], false, 3],
    [651, ['sidebar', 'notesPanel', 'editorArea'], false, 3],
    [650, ['notesPanel'], false, 1],
    [375, ['notesPanel'], false, 1],
  ];
  // A region reduced to a visually hidden 1 px landmark (the editor area behind
  // the list on a phone) is not displayed.
  const regions = (page) => page.evaluate(() => ['sidebar', 'notesPanel', 'editorArea', 'insights'].filter((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    return getComputedStyle(el).display !== 'none' && r.width > 1 && r.height > 1 && r.right > 0 && r.left < innerWidth;
  }));
  for (const [width, shown, badge, columns] of widths) {
    test(`${width} px wide`, async () => {
      const { page, context } = await open({ width });
      assert.deepEqual(await regions(page), shown);
      assert.equal(await display(page, '#saveBadge') !== 'none', badge);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('shell')).gridTemplateColumns.split(' ').length), columns);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight && document.scrollingElement.scrollWidth <= innerWidth), true, 'the page itself never scrolls');
      await page.screenshot({ path: `/tmp/orvane-layout-${width}.png` });
      if (width <= 650) {
        await page.click('.note-card');
        assert.deepEqual(await regions(page), ['editorArea']);
        await page.screenshot({ path: `/tmp/orvane-layout-${width}-editor.png` });
      }
      await context.close();
    });
  }

  test('dark theme: panels and inputs take the dark tokens, the sidebar keeps its navy', async () => {
    const { page, context } = await open({ arg: { idb: workspace([note('n1', 'Dark note', 'text')], { theme: 'dark' }) } });
    const colours = await page.evaluate(() => {
      const bg = (s) => getComputedStyle(document.querySelector(s)).backgroundColor;
      return { sidebar: bg('#sidebar'), panel: bg('#notesPanel'), editor: bg('#editorArea'), search: bg('.search-box'), text: getComputedStyle(document.getElementById('noteTitle')).color };
    });
    assert.deepEqual(colours, { sidebar: 'rgb(25, 40, 60)', panel: 'rgb(26, 37, 52)', editor: 'rgb(32, 45, 61)', search: 'rgb(27, 39, 55)', text: 'rgb(225, 233, 240)' });
    await context.close();
  });

  test('focus mode leaves the editor alone in one column, also on a narrow screen', async () => {
    for (const width of [1280, 600]) {
      const { page, context } = await open({ width });
      await page.evaluate(() => document.getElementById('shell').classList.add('focus-mode'));
      assert.deepEqual(await regions(page), ['editorArea']);
      await context.close();
    }
  });

  test('with reduced motion the toast and the drawer appear without a visible transition', async () => {
    const { page, context } = await open({ width: 400, reducedMotion: 'reduce' });
    const durations = await page.evaluate(() => ['#toast', '#sidebar'].map((s) => parseFloat(getComputedStyle(document.querySelector(s)).transitionDuration) * 1000));
    for (const d of durations) assert.ok(d <= 0.01, `transition ${d} ms`);
    await context.close();
    const normal = await open({ width: 400 });
    const slide = await normal.page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('sidebar'));
      return style.transitionDuration.split(', ')[style.transitionProperty.split(', ').indexOf('transform')];
    });
    assert.equal(slide, '0.2s');
    await normal.context.close();
  });

  test('at 660 px high the sidebar and the note heading tighten', async () => {
    const sizes = async (height) => {
      const { page, context } = await open({ height });
      const r = await page.evaluate(() => ({
        label: getComputedStyle(document.querySelector('.side-label')).paddingTop,
        head: getComputedStyle(document.querySelector('.note-head')).paddingTop,
      }));
      await context.close();
      return r;
    };
    assert.deepEqual(await sizes(660), { label: '12px', head: '18px' });
    assert.notDeepEqual(await sizes(661), { label: '12px', head: '18px' });
  });
});
