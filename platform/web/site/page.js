// The page around the show: a black 4:3 stage scaled sharp to the window,
// one control to start (sound and full screen need the visitor's gesture),
// the sound device the module plays through, its message box, and a notice
// when the program has ended. Each start makes a fresh module, so every run
// begins from the program's first state, as a new process would; the wasm
// is fetched and compiled while the page loads, so a start only instantiates.
// window.amberquillon tells how the run goes. Every end of a run, the
// program's own or a failure, goes through one teardown (endrun).
'use strict';
(() => {
  const width = 640;
  const height = 480;
  // A context that has not started by then counts as no sound.
  const soundwait = 3000;
  const stage = document.getElementById('stage');
  let canvas = document.getElementById('screen');
  const startpanel = document.getElementById('start');
  const startbutton = document.getElementById('startbutton');
  const boxpanel = document.getElementById('box');
  const endedpanel = document.getElementById('ended');
  const endedtext = document.getElementById('endedtext');
  const againbutton = document.getElementById('again');
  document.getElementById('noscript').remove();

  const run = {
    state: 'ready',  // then 'starting', 'running', 'ended'
    runs: 0,
    screen: '',  // 'webgl' or '2d': how pictures reach the canvas
    flips: 0,
    missed: 0,
    blocks: 0,
    underruns: 0,
    catchups: 0,  // times the sound's clock caught up with the worklet
    lost: null,  // why the screen was lost: 'hidden', 'full screen left' or 'sound interrupted'
    sound: false,
    rate: null,  // the sound's sample rate, the context's (the worklet resamples to it)
    fullscreen: false,  // this run has had full screen
    contexts: 0,  // audio contexts open now
    unplayed: null,  // blocks the worklet had not played when its context closed
    box: null,  // {caption, text} while a message box is up
    exitstatus: null,
    // Milliseconds from the click to the first picture and to the first sound
    // leaving the worklet; of the page's thread spent in the module and, of
    // that, in putting pictures on the canvas.
    firstpicture: null,
    firstsound: null,
    modulems: 0,
    presentms: 0,
  };
  // Seen from outside, the figures can only be read.
  const figures = {};
  for (const name of Object.keys(run)) Object.defineProperty(figures, name, { get: () => run[name], enumerable: true });
  window.amberquillon = Object.freeze(figures);

  // ---- the screen ------------------------------------------------------------
  // A WebGL texture takes the 5-6-5 picture as it is; without WebGL the
  // picture is widened to RGBA for a 2D canvas.
  function glscreen() {
    const gl = canvas.getContext('webgl', {
      alpha: false, antialias: false, depth: false, stencil: false,
      premultipliedAlpha: false, preserveDrawingBuffer: false,
    });
    if (!gl) return null;
    let ready = false;
    function build() {
      const compile = (kind, source) => {
        const shader = gl.createShader(kind);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        return shader;
      };
      const program = gl.createProgram();
      gl.attachShader(program, compile(gl.VERTEX_SHADER,
        'attribute vec2 p; varying vec2 t;' +
        'void main() { t = vec2(p.x + 1.0, 1.0 - p.y) * 0.5; gl_Position = vec4(p, 0.0, 1.0); }'));
      gl.attachShader(program, compile(gl.FRAGMENT_SHADER,
        '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n' +
        // The 5-6-5 fields widened as everywhere else (bits repeated), not as
        // the GPU rounds them: the same bytes as the other faces' pictures.
        'uniform sampler2D s; varying vec2 t; void main() {' +
        '  vec3 c = floor(texture2D(s, t).rgb * vec3(31.0, 63.0, 31.0) + 0.5);' +
        '  gl_FragColor = vec4((c * vec3(8.0, 4.0, 8.0) + floor(c / vec3(4.0, 16.0, 4.0))) / 255.0, 1.0);' +
        '}'));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return false;
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      const corner = gl.getAttribLocation(program, 'p');
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
      for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
        [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
        gl.texParameteri(gl.TEXTURE_2D, name, value);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 2);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, width, height, 0, gl.RGB, gl.UNSIGNED_SHORT_5_6_5, null);
      gl.viewport(0, 0, width, height);
      gl.clearColor(0, 0, 0, 1);
      return gl.getError() === gl.NO_ERROR;
    }
    ready = build();
    if (!ready) return null;
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      ready = false;
    });
    canvas.addEventListener('webglcontextrestored', () => { ready = build(); });
    return {
      kind: 'webgl',
      show(pixels) {
        if (!ready) return;
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGB, gl.UNSIGNED_SHORT_5_6_5, pixels);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
      clear() {
        if (ready) gl.clear(gl.COLOR_BUFFER_BIT);
      },
    };
  }

  function canvasscreen() {
    // The picture comes from memory every frame: a canvas kept in memory too
    // saves the GPU a round trip whenever the picture is read back.
    const context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    const picture = context.createImageData(width, height);
    const out = new Uint32Array(picture.data.buffer);
    const widen = new Uint32Array(65536);  // 5-6-5 to R, G, B, A bytes
    for (let p = 0; p < 65536; ++p) {
      const r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      widen[p] = ((r << 3 | r >> 2) | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2) << 16 | 0xFF000000) >>> 0;
    }
    return {
      kind: '2d',
      show(pixels) {
        for (let i = 0; i < pixels.length; ++i) out[i] = widen[pixels[i]];
        context.putImageData(picture, 0, 0);
      },
      clear() {
        context.fillStyle = '#000';
        context.fillRect(0, 0, width, height);
      },
    };
  }

  let screen = glscreen() || canvasscreen();
  run.screen = screen.kind;

  // A GPU drawn in software can make the texture dearer than widening the
  // picture here: after a warm-up, a WebGL screen that costs more than
  // slowms a frame gives way to a 2D canvas, for this run and the next.
  const slowms = 2;
  const judged = { frames: 0, ms: 0, done: false };
  function judge(cost, pixels) {
    if (judged.done) return;
    judged.frames += 1;
    if (judged.frames <= 10) return;
    judged.ms += cost;
    if (judged.frames < 70) return;
    if (judged.ms / 60 > slowms) {
      const fresh = document.createElement('canvas');
      fresh.id = 'screen';
      fresh.width = width;
      fresh.height = height;
      canvas.replaceWith(fresh);
      canvas = fresh;
      fit();
      screen = canvasscreen();
      run.screen = screen.kind;
      screen.show(pixels);
      console.info('amberquillon: WebGL took %s ms a frame; drawing on a 2D canvas', (judged.ms / 60).toFixed(1));
    }
    judged.done = true;
  }

  // The largest 4:3 picture that fits, at a whole multiple of its pixels when
  // that loses less than a sixth of the height; counted in device pixels.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.floor(stage.clientWidth * ratio);
    const h = Math.floor(stage.clientHeight * ratio);
    let fitw = w;
    let fith = h;
    if (w * height > h * width) fitw = Math.floor((h * width) / height);
    else fith = Math.floor((w * height) / width);
    const whole = Math.floor(fith / height);
    if (whole >= 1 && whole * height * 6 >= fith * 5) {
      fitw = whole * width;
      fith = whole * height;
    }
    canvas.style.width = fitw / ratio + 'px';
    canvas.style.height = fith / ratio + 'px';
  }
  window.addEventListener('resize', fit);
  fit();

  // ---- full screen, where the browser has it --------------------------------
  const fullscreenelement = () => document.fullscreenElement || document.webkitFullscreenElement || null;
  const onfullscreen = (listener) => {
    document.addEventListener('fullscreenchange', listener);
    document.addEventListener('webkitfullscreenchange', listener);
  };
  const offfullscreen = (listener) => {
    document.removeEventListener('fullscreenchange', listener);
    document.removeEventListener('webkitfullscreenchange', listener);
  };
  function requestfullscreen() {
    const request = stage.requestFullscreen || stage.webkitRequestFullscreen;
    if (!request) return;
    try {
      const entered = request.call(stage);
      if (entered && entered.catch) entered.catch(() => {});
    } catch (error) {
      // Refused: the show plays in the page.
    }
  }
  // Leaving takes a while; a start in the meantime asks for full screen once
  // it is done, or the old run's exit would end the new one. Bounded, as not
  // every engine says when it is done.
  let leaving = null;
  function exitfullscreen() {
    const exit = document.exitFullscreen || document.webkitExitFullscreen;
    if (!exit || !fullscreenelement()) return;
    let settle = null;
    const settled = new Promise((resolve) => { settle = resolve; });
    const out = () => { if (!fullscreenelement()) settle(); };
    const timer = setTimeout(settle, 1000);
    const current = settled.then(() => {
      offfullscreen(out);
      clearTimeout(timer);
      if (leaving === current) leaving = null;
    });
    leaving = current;
    onfullscreen(out);
    try {
      const left = exit.call(document);
      if (left && left.then) left.then(settle, settle);
    } catch (error) {
      settle();
    }
  }
  // From then on, leaving full screen is a loss. Watched from the click on,
  // as the screen may change before the module runs; not while an old run's
  // exit is under way, whose late news of its entry may still come. A start
  // that failed before its full screen came leaves it as it comes.
  onfullscreen(() => {
    if (!fullscreenelement()) return;
    if (run.state === 'ended') exitfullscreen();
    else if (!leaving) run.fullscreen = true;
  });

  // ---- the program's file ------------------------------------------------------
  // Fetched and compiled as the page loads; the bytes are kept too, for the
  // dump reads the program's own file. Fetched again after a failure.
  // A failure says whose it is: the network's (no answer at all), the
  // server's (its status), or the file's. A frame sandboxed without
  // allow-same-origin gives the page an opaque origin: its scripts still
  // run, but it may read its own server's files only where the server
  // shares them with every origin; an opaque fetch, which it may make,
  // tells whether the server answered at all.
  // Some engines' 'self' there is the opaque origin, and the site's policy
  // then refuses the page every fetch: the policy says so as it refuses.
  const refused = new Set();
  document.addEventListener('securitypolicyviolation', (event) => refused.add(event.blockedURI));
  async function fetchfailed(file) {
    if (self.origin === 'null') {
      const sandboxed = 'in a frame sandboxed without allow-same-origin, ';
      const answered = await fetch(file, { mode: 'no-cors', cache: 'no-store' }).then(() => true, () => false);
      if (answered) return new Error(sandboxed + 'the page may not read ' + file + ', as its server does not share it');
      if (refused.has(new URL(file, location.href).href)) {
        return new Error(sandboxed + "the site's Content-Security-Policy refuses the page " + file);
      }
    }
    return new Error('the network failed: no ' + file);
  }
  // amberquillon.html, the page for a visit from disk, fetches nothing: it
  // carries the program (base64) and the worklet in data blocks of its own.
  const carried = (id) => {
    const block = document.getElementById(id);
    return block ? block.textContent : null;
  };
  const carriedprogram = carried('aqprogram');
  const carriedworklet = carried('aqworklet');
  // As a data: URL: Chromium and WebKit refuse a worklet from a blob: URL
  // made by a page from disk.
  const workletfile = carriedworklet === null ? 'worklet.js'
    : 'data:text/javascript,' + encodeURIComponent(carriedworklet);
  let loading = null;
  function load() {
    if (carriedprogram !== null) {
      loading = Promise.resolve().then(() => {
        const text = atob(carriedprogram);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        return WebAssembly.compile(bytes).then((compiled) => ({ compiled, image: bytes.buffer }));
      });
      loading.catch(() => { loading = null; });
      return;
    }
    const file = 'amberquillon.wasm';
    const failed = () => fetchfailed(file).then((error) => { throw error; });
    loading = fetch(file).catch(failed).then((response) => {
      if (!response.ok) throw new Error(file + ': the server answered ' + response.status);
      const copy = response.clone();
      const bytes = copy.arrayBuffer().catch(failed);
      const streamed = WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(response)
        : Promise.reject(new Error('no streaming compile'));
      // A server that does not say application/wasm: compile the bytes.
      const module = streamed.catch(() => bytes.then((b) => WebAssembly.compile(b).catch((error) => {
        throw new Error(file + ' is damaged (' + error.message + ')');
      })));
      return Promise.all([module, bytes]).then(([compiled, image]) => ({ compiled, image }));
    });
    loading.catch(() => { loading = null; });
  }
  load();

  // ---- the sound --------------------------------------------------------------
  function closecontext(context) {
    run.contexts -= 1;
    return context.close().catch(() => {});
  }

  // A context and its worklet's module, {context, worklet}.
  function makecontext() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (typeof Context !== 'function') return null;
    let context = null;
    try {
      try {
        context = new Context({ sampleRate: 44100, latencyHint: 'playback' });
      } catch (error) {
        // Not at 44100 Hz: at the device's own rate, the worklet resampling.
        context = new Context({ latencyHint: 'playback' });
      }
    } catch (error) {
      console.warn('amberquillon: no sound:', error);
      return null;
    }
    run.contexts += 1;
    const worklet = typeof AudioWorkletNode === 'function' && context.audioWorklet
      ? context.audioWorklet.addModule(workletfile) : null;
    if (worklet) worklet.catch(() => {});
    return { context, worklet };
  }
  // The first start's context is made as the page loads, where it starts
  // suspended: made in the click, it took most of the time to the first
  // picture (70 ms of Chromium's, once 1.7 s of Firefox's).
  let premade = makecontext();

  // Resumed in the gesture's own turn, before anything is awaited: some
  // engines start a context only then, and never if full screen was asked
  // first. Later starts make theirs here.
  function opencontext() {
    let opened = premade;
    premade = null;
    if (!opened || opened.context.state === 'closed') opened = makecontext();
    if (!opened) return null;
    let resumed = null;
    try {
      resumed = opened.context.resume();
    } catch (error) {
      // Its state says whether it runs.
    }
    opened.resumed = resumed ? resumed.catch(() => {}) : Promise.resolve();
    return opened;
  }

  function running(context, resumed) {
    return new Promise((resolve) => {
      const look = () => {
        if (context.state !== 'running') return;
        context.removeEventListener('statechange', look);
        resolve();
      };
      context.addEventListener('statechange', look);
      resumed.then(look);
      look();
    });
  }

  // The worklet's file that would not load: the network's fault or the
  // server's, asked again to tell which.
  async function workletfailed() {
    if (carriedworklet !== null) return new Error('the worklet would not start');
    const file = 'worklet.js';
    const response = await fetch(file, { cache: 'no-store' }).catch(() => null);
    if (!response) return await fetchfailed(file);
    if (!response.ok) return new Error(file + ': the server answered ' + response.status);
    return new Error(file + ' would not start');
  }

  // The sound device, {context, node}; null for no sound, {error} when
  // the worklet's file could not be loaded, which ends the start.
  async function opensound(opened) {
    if (!opened) return null;
    const { context, resumed, worklet } = opened;
    const opening = (async () => {
      if (!worklet) throw new Error('no AudioWorklet');
      try {
        await worklet;
      } catch (error) {
        return { error: await workletfailed() };
      }
      const node = new AudioWorkletNode(context, 'amberquillon-wave', {
        numberOfInputs: 0,
        outputChannelCount: [2],
      });
      node.connect(context.destination);
      await running(context, resumed);
      return { context, node };
    })();
    // Past the bound, whatever it still does is moot.
    opening.catch(() => {});
    let timer = 0;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), soundwait); });
    const sound = await Promise.race([opening, late]).catch((error) => {
      console.warn('amberquillon: no sound:', error);
      return null;
    });
    clearTimeout(timer);
    if (sound && sound.node) return sound;
    if (!sound && context.state !== 'running') console.warn('amberquillon: no sound: the audio context did not start');
    closecontext(context);
    return sound;
  }

  // ---- one run, from the click to its end ------------------------------------
  // What the run holds (its listeners, timers, sound, full screen) goes in
  // endrun, whatever ends it; a run that is over never writes the page's
  // figures again, so a late drain cannot count into the next run.
  let live = null;

  // drain: the program ended of its own, and what it queued plays out.
  function endrun(current, text, drain) {
    if (current.over) return;
    current.over = true;
    for (const stop of current.stops.splice(0)) stop();
    if (current.sound) {
      const { context, node } = current.sound;
      // A context that no longer runs would never play the queue out.
      if (drain && current.drain && context.state === 'running') {
        current.drain(() => closecontext(context));
      } else {
        node.port.onmessage = null;
        closecontext(context);
      }
    }
    exitfullscreen();
    stage.classList.remove('nocursor');
    // The program's screen goes with it, as the desktop comes back.
    screen.clear();
    if (live === current) finish(text);
  }

  // ---- what the module's face calls (library.js), for one run -----------------
  function makepage(image, current, clicked) {
    const sound = current.sound;
    const mine = () => live === current;
    let wake = null;
    let timer = 0;
    let framewanted = false;
    let frames = 0;
    let frametime = 0;
    let lostsince = false;
    let boxup = false;
    let woke = 0;
    const spare = [];
    let sent = 0;
    let played = 0;
    let dropped = 0;

    // The module runs from each wake-up until it idles again. Whatever it
    // throws (a trap, an abort) ends the run; a run that is over never
    // wakes it again.
    function rouse() {
      if (timer) clearTimeout(timer);
      timer = 0;
      const resume = wake;
      wake = null;
      if (!resume || current.over) return;
      woke = performance.now();
      try {
        resume();
      } catch (error) {
        stopped(current, error);
      }
    }
    function onframe(time) {
      framewanted = false;
      frames += 1;
      frametime = time;
      rouse();
    }
    // A context that stops running mid-run (a call, a system suspend,
    // Safari's 'interrupted') loses the show its sound's clock: it ends as
    // when the screen is lost, rather than play on with its sound late.
    const silenced = () => sound !== null && sound.context.state !== 'running';
    const gone = () => document.hidden || (run.fullscreen && !fullscreenelement()) || silenced();
    function watch() {
      if (gone() && !lostsince) {
        lostsince = true;
        run.lost = document.hidden ? 'hidden' : silenced() ? 'sound interrupted' : 'full screen left';
        current.lost = run.lost;
      }
      rouse();
    }
    document.addEventListener('visibilitychange', watch);
    onfullscreen(watch);
    if (sound) sound.context.addEventListener('statechange', watch);
    current.stops.push(() => {
      document.removeEventListener('visibilitychange', watch);
      offfullscreen(watch);
      if (sound) sound.context.removeEventListener('statechange', watch);
      if (timer) clearTimeout(timer);
      timer = 0;
      wake = null;
      if (woke) run.modulems += performance.now() - woke;
      woke = 0;
    });
    if (sound) {
      let drained = null;
      sound.node.port.onmessage = (event) => {
        const message = event.data;
        if (message.back) spare.push(message.back);
        if (message.dropped) dropped += 1;
        if (message.drained && drained) drained();
        if (message.played) {
          played += 1;
          rouse();
        }
        if (!mine()) return;
        if (message.underruns !== undefined) run.underruns = message.underruns;
        // Not outputLatency: Firefox answers it from the audio device while
        // its graph plays, and that can deadlock the graph with the page.
        if (message.sounding && run.firstsound === null) {
          run.firstsound = performance.now() + (sound.context.baseLatency || 0) * 1000 - clicked;
        }
      };
      // Once the program has ended: what it queued plays out, then the
      // context goes, as a device is closed once its queue is done.
      current.drain = (close) => {
        const done = new Promise((resolve) => { drained = resolve; });
        sound.node.port.postMessage({ drain: true });
        const bound = new Promise((resolve) => setTimeout(resolve, soundwait));
        Promise.race([done, bound]).then(() => {
          if (mine()) run.unplayed = sent - played - dropped;
          sound.node.port.onmessage = null;
          close();
        });
      };
    }

    const page = {
      image,
      idle(milliseconds, resume) {
        if (woke) run.modulems += performance.now() - woke;
        woke = 0;
        if (current.over) return;
        wake = resume;
        if (milliseconds >= 0) timer = setTimeout(rouse, milliseconds);
      },
      wantframe() {
        if (framewanted || current.over) return;
        framewanted = true;
        requestAnimationFrame(onframe);
      },
      framecount: () => frames,
      frametime: () => frametime,
      present(pixels, flips, missed) {
        const before = performance.now();
        screen.show(pixels);
        const cost = performance.now() - before;
        run.presentms += cost;
        if (screen.kind === 'webgl') judge(cost, pixels);
        if (run.firstpicture === null) run.firstpicture = performance.now() - clicked;
        run.flips = flips;
        run.missed = missed;
      },
      screenlost: () => lostsince || gone(),
      screenback() {
        if (gone()) return false;
        lostsince = false;
        return true;
      },
      setcursor(shown) {
        stage.classList.toggle('nocursor', !shown);
      },
      waveopen: () => sound !== null,
      wavesend(bytes) {
        let buffer = spare.pop();
        if (!buffer || buffer.byteLength !== bytes.length) buffer = new ArrayBuffer(bytes.length);
        const copy = new Uint8Array(buffer);
        copy.set(bytes);
        sent += 1;
        run.blocks = sent;
        sound.node.port.postMessage({ samples: buffer }, [buffer]);
      },
      waveplayed: () => played,
      wavestart() {
        sound.node.port.postMessage({ start: true });
      },
      wavecaughtup(times) {
        run.catchups = times;
      },
      wavereset(newest) {
        sound.node.port.postMessage({ reset: newest });
      },
      waveclose() {},
      boxshow(caption, text) {
        document.getElementById('boxcaption').textContent = caption;
        document.getElementById('boxtext').textContent = text;
        boxpanel.hidden = false;
        boxup = true;
        run.box = { caption, text };
        const ok = document.getElementById('boxok');
        ok.onclick = () => {
          boxpanel.hidden = true;
          boxup = false;
          run.box = null;
          rouse();
        };
        ok.focus();
      },
      boxup: () => boxup,
      ended(status) {
        run.exitstatus = status;
        endrun(current, current.lost === 'sound interrupted'
          ? 'The show has ended: its sound was interrupted.' : 'The show has ended.', true);
      },
    };
    current.stops.push(() => {
      if (!boxup) return;
      boxpanel.hidden = true;
      boxup = false;
      run.box = null;
    });
    return page;
  }

  // The module threw or aborted: its state is gone, and so is the run.
  function stopped(current, error) {
    const what = error && error.message !== undefined ? error.message : String(error);
    console.error('amberquillon: the show stopped:', error);
    endrun(current, 'The show stopped with an error (' + (what || 'aborted') + ').');
  }

  function finish(text) {
    run.state = 'ended';
    endedtext.textContent = text;
    endedpanel.hidden = false;
    againbutton.focus();
  }

  function start() {
    if (run.state === 'starting' || run.state === 'running') return;
    const clicked = performance.now();
    const opened = opencontext();
    const mine = run.runs + 1;
    if (leaving) {
      leaving.then(() => { if (run.runs === mine && run.state !== 'ended') requestfullscreen(); });
    } else {
      requestfullscreen();
    }
    startpanel.hidden = true;
    endedpanel.hidden = true;
    run.state = 'starting';
    run.runs += 1;
    run.flips = run.missed = run.blocks = run.underruns = run.catchups = 0;
    run.modulems = run.presentms = 0;
    run.firstpicture = run.firstsound = run.unplayed = null;
    run.lost = null;
    run.exitstatus = null;
    run.sound = false;
    run.rate = null;
    run.fullscreen = !leaving && !!fullscreenelement();
    if (!loading) load();
    begin(opened, loading, clicked);
  }

  async function begin(opened, loaded, clicked) {
    const current = { over: false, stops: [], sound: null, drain: null, lost: null };
    live = current;
    const [sound, program] = await Promise.all([
      opensound(opened),
      loaded.catch((error) => ({ error })),
    ]);
    if (sound && sound.node) current.sound = sound;
    const failed = program.error || (sound && sound.error) ||
      (typeof createamberquillon !== 'function' && new Error('amberquillon.js did not load'));
    if (failed) {
      endrun(current, 'The show could not be loaded (' + failed.message + ').');
      return;
    }
    run.sound = current.sound !== null;
    run.rate = current.sound ? current.sound.context.sampleRate : null;
    run.state = 'running';
    const notstarted = (error) => {
      console.error('amberquillon: the show could not be started:', error);
      endrun(current, 'The show could not be started (' + error.message + ').');
    };
    try {
      createamberquillon({
        aqpage: makepage(program.image, current, clicked),
        onAbort: (what) => stopped(current, new Error(String(what || 'aborted'))),
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(program.compiled, imports).then((instance) => {
            // The program's first steps run in here, up to its first wait.
            try {
              receive(instance, program.compiled);
            } catch (error) {
              stopped(current, error);
            }
          }, notstarted);
          return {};
        },
      }).catch((error) => stopped(current, error));
    } catch (error) {
      notstarted(error);
    }
  }

  // A button's click comes from a mouse, a tap, Enter or Space alike; the
  // keys are taken here too, as not every engine clicks a button for them
  // when its window does not have the focus.
  startbutton.addEventListener('click', start);
  againbutton.addEventListener('click', start);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (event.repeat || !boxpanel.hidden || (startpanel.hidden && endedpanel.hidden)) return;
    event.preventDefault();
    start();
  });
  startpanel.hidden = false;
  startbutton.focus();

  // ---- offline ------------------------------------------------------------------
  // Served, the site keeps this release's files in a service worker (sw.js).
  // A new release that it finds takes over only while this page has started
  // nothing, and the page then loads again from it: a run never changes
  // release half way, and an update never interrupts one; otherwise the
  // update waits for the page's next load.
  function offline() {
    if (carriedprogram !== null || !/^https?:$/.test(location.protocol)) return;
    let workers = null;
    try {
      workers = navigator.serviceWorker;  // throws in a frame sandboxed without its origin
    } catch (error) {
      return;
    }
    if (!workers) return;
    const controlled = !!workers.controller;
    const fresh = () => controlled && run.state === 'ready';
    let reloading = false;
    workers.addEventListener('controllerchange', () => {
      if (!fresh() || reloading) return;
      reloading = true;
      location.reload();
    });
    const take = (worker) => { if (worker && fresh()) worker.postMessage('take over'); };
    const watch = (worker) => {
      if (worker) worker.addEventListener('statechange', () => { if (worker.state === 'installed') take(worker); });
    };
    workers.register('sw.js').then((registration) => {
      take(registration.waiting);
      watch(registration.installing);
      registration.addEventListener('updatefound', () => watch(registration.installing));
      if (controlled) return registration.update();
      return null;
    // Offline, or no worker where storage is refused (a private window, some
    // frames): the page plays all the same.
    }).catch(() => {});
  }
  offline();
})();
