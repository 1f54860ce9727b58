// The video preview's page script (video.js) in a context of its own, against a stub of the video
// element that records what the script does to it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('./video.js', import.meta.url), 'utf8');

// A page whose element "video-preview" is `video` (none when null); `load()` evaluates the script
// in it, as every new preview does, and returns the object it left in `window.korvantaVideo`.
function page(video) {
  const context = {
    document: { getElementById: (id) => (id === 'video-preview' ? video : null) },
  };
  context.window = context;
  vm.createContext(context);
  return {
    load() {
      vm.runInContext(source, context);
      return context.korvantaVideo;
    },
  };
}

// The element: what the script reads, and a log of what it does ("play", "pause", "seek T").
// A refused play request rejects its promise, as a browser does.
function stubVideo({ readyState = 4, paused = false, currentTime = 0, seeking = false,
                     refuse = false } = {}) {
  let time = currentTime;
  const v = {
    readyState, paused, seeking, muted: false, log: [],
    get currentTime() { return time; },
    set currentTime(t) {
      time = t;
      v.log.push(`seek ${t}`);
    },
    play() {
      v.log.push('play');
      v.paused = false;
      return refuse ? Promise.reject(new Error('NotAllowedError')) : Promise.resolve();
    },
    pause() {
      v.log.push('pause');
      v.paused = true;
    },
  };
  return v;
}

const fields = (o) => ({ lead: o.lead, jumped: o.jumped, prev: o.prev });

test('a new object starts afresh and keeps the lead learned before it, unless that is 0', () => {
  const p = page(null);
  const first = p.load();
  assert.deepEqual(fields(first), { lead: 0.4, jumped: false, prev: null });
  const cases = [
    { learned: 0.7, want: 0.7 },
    { learned: 1.5, want: 1.5 },
    { learned: 0, want: 0.4 },
  ];
  for (const c of cases) {
    const before = p.load();
    Object.assign(before, { lead: c.learned, jumped: true, prev: 0.2 });
    assert.deepEqual(fields(p.load()), { lead: c.want, jumped: false, prev: null },
                     `after a lead of ${c.learned}`);
  }
});

test('a jump aims the lead ahead and waits for its landing', () => {
  const v = stubVideo({ currentTime: 1 });
  const video = page(v).load();
  Object.assign(video, { lead: 0.25, prev: 0.1 });
  video.jump(v, 2);
  assert.deepEqual(v.log, ['seek 2.25']);
  assert.deepEqual(fields(video), { lead: 0.25, jumped: true, prev: null });
});

// Each case: the object's fields before, the element, the call, and then what the element was
// told (in order), whether it is muted, and the object's fields after.
test('sync', () => {
  const cases = [
    { what: 'no element', video: null, call: [5, true, true], log: null,
      after: { lead: 0.4, jumped: false, prev: null } },
    { what: 'no metadata yet', video: { readyState: 0 }, call: [5, true, true], log: [],
      muted: false, after: { lead: 0.4, jumped: false, prev: null } },

    // Paused.
    { what: 'paused: pauses and seeks', before: { jumped: true, prev: 0.1 },
      video: { paused: false, currentTime: 3 }, call: [5, false, true], log: ['pause', 'seek 5'],
      after: { lead: 0.4, jumped: false, prev: null } },
    { what: 'paused within 0.001', video: { paused: true, currentTime: 5.0009765625 },
      call: [5, false, false], log: [], after: { lead: 0.4, jumped: false, prev: null } },
    { what: 'paused just beyond 0.001', video: { paused: true, currentTime: 5.001953125 },
      call: [5, false, false], log: ['seek 5'], after: { lead: 0.4, jumped: false, prev: null } },

    // Playing.
    { what: 'a hard call starts the element and jumps', before: { prev: 0.5 },
      video: { paused: true, currentTime: 1 }, call: [10, true, true], log: ['play', 'seek 10.4'],
      after: { lead: 0.4, jumped: true, prev: null } },
    { what: 'a refused play request is ignored', video: { paused: true, refuse: true },
      call: [10, true, true], log: ['play', 'seek 10.4'],
      after: { lead: 0.4, jumped: true, prev: null } },
    { what: 'a seek in progress is left to land', before: { jumped: true, prev: 0 },
      video: { seeking: true, currentTime: 11 }, call: [10, true, false], log: [],
      after: { lead: 0.4, jumped: true, prev: 0 } },
    { what: 'a first reading is only kept', video: { currentTime: 10.5 }, call: [10, true, false],
      log: [], after: { lead: 0.4, jumped: false, prev: 0.5 } },
    { what: 'readings 0.03 apart do not agree', before: { prev: 0.125 },
      video: { currentTime: 0.15625 }, call: [0, true, false], log: [],
      after: { lead: 0.4, jumped: false, prev: 0.15625 } },
    { what: 'agreeing readings of a drift of 0.06 leave it', before: { prev: 0.0625 },
      video: { currentTime: 0.06 }, call: [0, true, false], log: [],
      after: { lead: 0.4, jumped: false, prev: 0.06 } },
    { what: 'agreeing readings beyond 0.06 jump', before: { prev: 0.0625 },
      video: { currentTime: 0.0625 }, call: [0, true, false], log: ['seek 0.4'],
      after: { lead: 0.4, jumped: true, prev: null } },
    { what: 'a picture behind by more than 0.06 jumps', before: { prev: -0.0625 },
      video: { currentTime: 1.9375 }, call: [2, true, false], log: ['seek 2.4'],
      after: { lead: 0.4, jumped: true, prev: null } },

    // Learning the lead after a jump.
    { what: 'a landing ahead shortens the lead', before: { lead: 0.5, jumped: true, prev: 0.03125 },
      video: { currentTime: 0.03125 }, call: [0, true, false], log: [],
      after: { lead: 0.46875, jumped: false, prev: 0.03125 } },
    { what: 'a landing far ahead shortens it and jumps again',
      before: { lead: 0.5, jumped: true, prev: 0.25 }, video: { currentTime: 0.25 },
      call: [0, true, false], log: ['seek 0.25'], after: { lead: 0.25, jumped: true, prev: null } },
    { what: 'the lead is at most 1.5', before: { lead: 1.25, jumped: true, prev: -0.5 },
      video: { currentTime: 0.5 }, call: [1, true, false], log: ['seek 2.5'],
      after: { lead: 1.5, jumped: true, prev: null } },
    { what: 'the lead is at least 0', before: { lead: 0.25, jumped: true, prev: 0.5 },
      video: { currentTime: 1.5 }, call: [1, true, false], log: ['seek 1'],
      after: { lead: 0, jumped: true, prev: null } },
    { what: 'readings without a jump teach nothing', before: { lead: 0.5, prev: 0.25 },
      video: { currentTime: 0.25 }, call: [0, true, false], log: ['seek 0.5'],
      after: { lead: 0.5, jumped: true, prev: null } },
  ];
  for (const c of cases) {
    const v = c.video && stubVideo(c.video);
    const video = page(v).load();
    Object.assign(video, c.before);
    video.sync(...c.call);
    if (v) {
      assert.deepEqual(v.log, c.log, c.what);
      assert.equal(v.muted, c.muted ?? true, `${c.what}: muted`);
    }
    assert.deepEqual(fields(video), c.after, c.what);
  }
});
