// The Word writer on the real editor page: it loads under the page's content
// security policy, publishes its frozen object, and writes in Chromium the
// very bytes it writes under Node for the same note, clock and time zone.
import { describe, it, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setup, openPage } from './harness.mjs';

const TIME_ZONE = 'Asia/Kathmandu'; // local time differs from UTC by 5:45
process.env.TZ = TIME_ZONE;

const require = createRequire(import.meta.url);
const OrvaneDocx = require('../../web/assets/docx-export.js');

const NOTE = {
  title: 'Plan & <ideas> 😀',
  body: [
    '# Heading', 'Some **bold**, *italic*, ~~gone~~, `code` and [a link](https://example.org/?a=1&b=2).',
    '- item', '- [x] done', '1. first', '> quoted', '---',
    '| a | b \\| c |', '|---|---|', '| 1 | 2 |',
    '```', 'code < line', '```', 'Ünïcödé\u0007 end',
  ].join('\r\n'),
  author: 'Orvane Dovek',
};

describe('Word writer in the browser', () => {
  let env;
  before(async () => { env = await setup(); });
  after(async () => { await env?.close(); });

  it('the editor page publishes OrvaneDocx, which writes the same archive as under Node', async () => {
    const when = new Date(2024, 4, 1, 13, 45, 59, 123); // local time of this process, in TIME_ZONE
    const { context, page, errors } = await openPage(env, '/app/', {
      context: { timezoneId: TIME_ZONE },
    });
    await page.clock.setFixedTime(when);
    const inPage = await page.evaluate((note) => {
      const api = window.OrvaneDocx;
      return {
        frozen: Object.isFrozen(api),
        keys: Object.keys(api),
        bytes: Array.from(api.create(note)),
        offset: new Date().getTimezoneOffset(),
      };
    }, NOTE);
    assert.equal(inPage.offset, when.getTimezoneOffset(), 'the page runs in the same time zone');
    assert.ok(inPage.frozen);
    assert.deepEqual(inPage.keys, ['create']);

    mock.timers.enable({ apis: ['Date'], now: when });
    let expected;
    try {
      expected = OrvaneDocx.create(NOTE);
    } finally {
      mock.timers.reset();
    }
    assert.equal(inPage.bytes.length, expected.length);
    assert.ok(Buffer.from(inPage.bytes).equals(Buffer.from(expected)), 'identical archives');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
