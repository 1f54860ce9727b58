// The video preview's side in the page: `window.korvantaVideo` keeps the muted video element
// "video-preview" on the audio playhead that the application sends with `sync`. Evaluated once
// by every preview (app/views/video.cpp); the new object takes over the lead that the one before
// it learned, unless that is 0. Node's tests load this same file (video.test.mjs).
//
//   lead    seconds by which a jump aims ahead of the playhead while playing: a jump stalls the
//           picture for a moment, and the lead makes it land where the playhead will be by then
//   jumped  the last action was a jump whose landing has not been measured yet
//   prev    the previous drift reading while playing, or null
window.korvantaVideo = (() => {
  'use strict';

  const before = window.korvantaVideo;
  const self = {
    lead: before && before.lead ? before.lead : 0.4,
    jumped: false,
    prev: null,

    jump(v, t) {
      v.currentTime = t + self.lead;
      self.jumped = true;
      self.prev = null;
    },

    // t: seconds on the video's timeline; playing and hard: booleans.
    sync(t, playing, hard) {
      const v = document.getElementById('video-preview');
      if (!v || v.readyState < 1) return;  // no metadata yet: it cannot seek
      v.muted = true;
      if (!playing) {
        if (!v.paused) v.pause();
        self.jumped = false;
        self.prev = null;
        if (Math.abs(v.currentTime - t) > 0.001) v.currentTime = t;
        return;
      }
      if (v.paused) {
        const started = v.play();
        if (started && typeof started.catch === 'function') started.catch(() => {});
      }
      if (hard) {
        self.jump(v, t);
        return;
      }
      // Another seek now would restart the running one, which would then never land.
      if (v.seeking) return;
      const d = v.currentTime - t;  // positive while the picture is ahead
      // A jump stalls the picture for a moment: only two readings that agree are acted on.
      const settled = self.prev !== null && Math.abs(d - self.prev) < 0.03;
      self.prev = d;
      if (!settled) return;
      if (self.jumped) {
        // Where the picture settled after the jump says how far ahead the next one should aim.
        self.lead = Math.max(0, Math.min(1.5, self.lead - d));
        self.jumped = false;
      }
      // Drift is mended with a jump, never with the playback rate, which not every web view
      // honours.
      if (Math.abs(d) > 0.06) self.jump(v, t);
    },
  };
  return self;
})();
