"use strict";
// The largest whole scale, from 1 to `most`, at which `across` canvases of width x height side by
// side fit in the window, beside the page's margins and below its title and above its controls:
// the scale a page opens at. (The scale counts device pixels, as the player's does.)
function rqvFittingScale(width, height, across, most) {
  const unit = Math.max(1, Math.round(devicePixelRatio)) / devicePixelRatio;
  const wide = (innerWidth - 64) / (across * width * unit);
  const high = (innerHeight - 200) / (height * unit);
  return Math.max(1, Math.min(most, Math.floor(Math.min(wide, high))));
}

// "1 frame per second", "15 frames per second".
function rqvRate(fps) {
  return fps + (fps === 1 ? " frame per second" : " frames per second");
}

// The player over the controls of the page (player_controls.html), shared by rqv html's page and
// rqv make --preview's: play and pause at the movie's pace times the speed, the loop, a frame
// back and forward, the scrub bar and the frame box, the keys, the whole-number scales of the
// canvases, and the address ending #frame=K, which shows frame K paused.
// `count` frames (at least one) at `fps` frames per second; `draw(k)` puts frame k, from 0 to
// count - 1, on the `canvases`, which are `width` pixels wide; the scale starts at `firstScale`.
function rqvPlayer({ count, fps, canvases, width, firstScale, draw }) {
  const $ = (id) => document.getElementById(id);

  // Whole-number scales of device pixels, so that each movie pixel is a block of whole screen
  // pixels; the height follows the canvas's own shape.
  const scale = $("scale");
  for (let s = 1; s <= 8; s++) scale.add(new Option(s + "\u00d7", s, false, s === firstScale));
  const resize = () => {
    const device = Math.max(1, Math.round(devicePixelRatio)) * scale.value;
    for (const canvas of canvases) {
      canvas.style.width = width * device / devicePixelRatio + "px";
      canvas.style.height = "auto";
    }
  };
  scale.addEventListener("change", resize);
  $("actual").addEventListener("click", () => {
    scale.value = 1;
    resize();
  });
  addEventListener("resize", resize);
  resize();
  $("scrub").max = count - 1;
  $("frame").max = count - 1;

  const time = (frames) => {
    const hundredths = Math.floor(frames * 100 / fps);
    const seconds = Math.floor(hundredths / 100);
    return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0") + "." +
        String(hundredths % 100).padStart(2, "0");
  };
  let shown = -1;
  let playing = false;
  const show = (k) => {
    draw(k);
    shown = k;
    // Frames are counted from 0 here as in the frame box and #frame=K: the frame shown, of the
    // first to the last.
    $("counter").textContent = k + " of 0-" + (count - 1);
    $("clock").textContent = time(k) + " / " + time(count);
    $("scrub").value = k;
    if (document.activeElement !== $("frame")) $("frame").value = k;
  };

  // Frame times come from the rate and the speed: frame k is due k / (fps x speed) seconds after
  // the lap began, and a timer wakes the player when the next one is due. (Frames are not counted
  // off the display's refresh: a late wake-up shows the frame due now, and the pace holds.)
  const speed = $("speed");
  const pace = () => fps * Number(speed.value);
  let lapStart = 0;
  let timer = 0;
  // (The millionth of a frame keeps a wake-up at a frame's due time, which floating point may
  // put a hair before it, from counting the frame before again.)
  const tick = () => {
    if (!playing) return;
    let due = Math.floor((performance.now() - lapStart) * pace() / 1000 + 1e-6);
    if (due >= count) {
      if (!$("loop").checked) {
        stop();
        show(count - 1);
        return;
      }
      const laps = Math.floor(due / count);
      lapStart += laps * count * 1000 / pace();
      due -= laps * count;
    }
    if (due !== shown) show(due);
    timer = setTimeout(tick, Math.max(1, lapStart + (due + 1) * 1000 / pace() - performance.now()));
  };
  // Plays on from frame `from`, at the pace of now.
  const playFrom = (from) => {
    clearTimeout(timer);
    playing = true;
    $("play").textContent = "Pause";
    lapStart = performance.now() - from * 1000 / pace();
    shown = -1;
    tick();
  };
  const start = () =>
    playFrom(shown >= count - 1 && !$("loop").checked ? 0 : Math.max(shown, 0));
  const stop = () => {
    clearTimeout(timer);
    playing = false;
    $("play").textContent = "Play";
  };
  const go = (k) => {
    stop();
    $("asked").hidden = true;
    show(Math.min(Math.max(k, 0), count - 1));
  };
  const step = (by) => go((shown + by + count) % count);
  speed.addEventListener("change", () => {
    if (playing) playFrom(shown);
  });
  $("play").addEventListener("click", () => (playing ? stop() : start()));
  $("back").addEventListener("click", () => step(-1));
  $("forward").addEventListener("click", () => step(1));
  $("scrub").addEventListener("input", () => go(Number($("scrub").value)));
  $("frame").addEventListener("change", () => {
    const k = Number($("frame").value);
    if (Number.isInteger(k)) go(k);
    $("frame").blur();
  });
  // A control keeps no focus once used, so that space, the arrows, Home and End always reach
  // the player rather than pressing the last button again or changing a choice.
  for (const id of ["play", "back", "forward", "actual", "loop", "scale", "speed", "scrub"]) {
    $(id).addEventListener(
        ["scale", "speed", "loop", "scrub"].includes(id) ? "change" : "click",
        (e) => e.currentTarget.blur());
  }
  addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    // The frame box takes what is typed into it; a choice opened with the keyboard keeps its keys.
    if (e.target === $("frame") || e.target instanceof HTMLSelectElement) return;
    if (e.key === " ") playing ? stop() : start();
    else if (e.key === "ArrowLeft") step(-1);
    else if (e.key === "ArrowRight") step(1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(count - 1);
    else return;
    e.preventDefault();  // no scrolling, and no focused control pressed by the same key
  });

  // #frame=K shows frame K, paused; any other address plays.
  const follow = () => {
    const asked = /^#frame=(\d+)$/.exec(location.hash);
    if (!asked) {
      if (!playing) start();
      return;
    }
    const k = Number(asked[1]);
    go(k);
    if (k >= count) {
      $("asked").hidden = false;
      $("asked").textContent = "No frame " + k + ": the movie holds " + count +
          (count === 1 ? " frame" : " frames") + " (0 to " + (count - 1) + ").";
    }
  };
  addEventListener("hashchange", follow);
  follow();
}
