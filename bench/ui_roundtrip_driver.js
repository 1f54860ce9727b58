// The body of an async function of `n`, run in the page of the test application: clicks its
// counter n times, each time once the previous click's patch has been applied, and measures each
// round trip from the click (the page event) to the applied patch (the counter's text changed):
// the page's delegation, the bridge both ways, the C++ view's dispatch, render and diff, and the
// page applying the batch. The first 50 clicks warm up and are not counted. The mean comes from
// the whole run's duration, so it stays exact where the page's clock is coarse (WebKit steps it
// by 1 ms).
const button = document.querySelector('.counter');
const warmup = 50;
const times = [];
let counted = 0;
for (let i = 0; i < warmup + n; ++i) {
  const before = button.textContent;
  const applied = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (button.textContent === before) return;
      observer.disconnect();
      resolve(performance.now());
    });
    observer.observe(button, { subtree: true, characterData: true, childList: true });
  });
  const start = performance.now();
  if (i === warmup) counted = start;
  button.click();
  const end = await applied;
  if (i >= warmup) times.push(end - start);
  if (i === warmup + n - 1) counted = end - counted;
}
times.sort((a, b) => a - b);
const rank = (q) => times[Math.min(times.length - 1, Math.max(0, Math.ceil(q * times.length) - 1))];
return { events: n, mean_ms: counted / n, median_ms: rank(0.5), p95_ms: rank(0.95), max_ms: times[times.length - 1],
         resolution_ms: (() => {
           // The smallest step of the page's clock (browsers coarsen it).
           let step = Infinity, t = performance.now();
           for (let k = 0; k < 10000; ++k) {
             const u = performance.now();
             if (u > t) { step = Math.min(step, u - t); t = u; }
           }
           return step;
         })() };
