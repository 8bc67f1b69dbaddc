// The page around the show: a black 4:3 stage scaled sharp to the window,
// one control to start (sound and full screen need the visitor's gesture),
// the sound device the module plays through, its message box, and a notice
// when the program has ended. Each start makes a fresh module, so every run
// begins from the program's first state, as a new process would.
// window.amberquillon tells how the run goes (and lets a test look on).
'use strict';
(() => {
  const width = 640;
  const height = 480;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const startpanel = document.getElementById('start');
  const startbutton = document.getElementById('startbutton');
  const boxpanel = document.getElementById('box');
  const endedpanel = document.getElementById('ended');
  const endedtext = document.getElementById('endedtext');
  // The picture comes from memory every frame: a canvas kept in memory too
  // saves the GPU a round trip whenever the picture is read back.
  const screen2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const picture = screen2d.createImageData(width, height);
  const wasm = fetch('amberquillon.wasm').then((response) => {
    if (!response.ok) throw new Error('amberquillon.wasm: ' + response.status);
    return response.arrayBuffer();
  });

  const run = {
    state: 'ready',  // then 'starting', 'running', 'ended'
    runs: 0,
    flips: 0,
    missed: 0,
    blocks: 0,
    underruns: 0,
    catchups: 0,  // times the sound's clock caught up with the worklet
    lost: null,  // why the screen was lost: 'hidden' or 'full screen left'
    sound: false,
    box: null,  // {caption, text} while a message box is up
    exitstatus: null,
    onflip: null,  // (flips, context): after each frame is on the canvas
    onblock: null,  // (bytes): each block of sound as it goes to the worklet
  };
  window.amberquillon = run;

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

  // Whether this run has had full screen: from then on, leaving it is a loss.
  // Watched from the click on, as the screen may change before the module runs.
  let fullscreened = false;
  document.addEventListener('fullscreenchange', () => {
    if (document.fullscreenElement) fullscreened = true;
  });

  async function opensound() {
    const Context = window.AudioContext;
    if (typeof Context !== 'function' || typeof AudioWorkletNode !== 'function') return null;
    let context = null;
    try {
      context = new Context({ sampleRate: 44100, latencyHint: 'playback' });
      await context.audioWorklet.addModule('worklet.js');
      const node = new AudioWorkletNode(context, 'amberquillon-wave', {
        numberOfInputs: 0,
        outputChannelCount: [2],
      });
      node.connect(context.destination);
      await context.resume();
      return { context, node };
    } catch (error) {
      console.warn('amberquillon: no sound:', error);
      if (context) context.close();
      return null;
    }
  }

  // What the module's face calls (library.js), for one run.
  function makepage(image, sound) {
    let wake = null;
    let timer = 0;
    let framewanted = false;
    let frames = 0;
    let frametime = 0;
    let lostsince = false;
    let boxup = false;
    const spare = [];
    let played = 0;

    function rouse() {
      if (timer) clearTimeout(timer);
      timer = 0;
      const resume = wake;
      wake = null;
      if (resume) resume();
    }
    function onframe(time) {
      framewanted = false;
      frames += 1;
      frametime = time;
      rouse();
    }
    const gone = () => document.hidden || (fullscreened && !document.fullscreenElement);
    function watch() {
      if (gone() && !lostsince) {
        lostsince = true;
        run.lost = document.hidden ? 'hidden' : 'full screen left';
      }
      rouse();
    }
    document.addEventListener('visibilitychange', watch);
    document.addEventListener('fullscreenchange', watch);
    if (sound) {
      sound.node.port.onmessage = (event) => {
        const message = event.data;
        if (message.back) spare.push(message.back);
        if (message.underruns !== undefined) run.underruns = message.underruns;
        if (message.played) {
          played += 1;
          rouse();
        }
      };
    }

    const page = {
      image,
      idle(milliseconds, resume) {
        wake = resume;
        if (milliseconds >= 0) timer = setTimeout(rouse, milliseconds);
      },
      wantframe() {
        if (framewanted) return;
        framewanted = true;
        requestAnimationFrame(onframe);
      },
      framecount: () => frames,
      frametime: () => frametime,
      present(rgba, flips, missed) {
        picture.data.set(rgba);
        screen2d.putImageData(picture, 0, 0);
        run.flips = flips;
        run.missed = missed;
        if (run.onflip) run.onflip(flips, screen2d);
      },
      screenlost: () => lostsince || gone(),
      screenback() {
        if (gone()) return false;
        lostsince = false;
        return true;
      },
      setcursor(shown) {
        stage.style.cursor = shown ? '' : 'none';
      },
      waveopen: () => sound !== null,
      wavesend(bytes) {
        let buffer = spare.pop();
        if (!buffer || buffer.byteLength !== bytes.length) buffer = new ArrayBuffer(bytes.length);
        const copy = new Uint8Array(buffer);
        copy.set(bytes);
        run.blocks += 1;
        if (run.onblock) run.onblock(copy);
        sound.node.port.postMessage({ samples: buffer }, [buffer]);
      },
      waveplayed: () => played,
      wavestart() {
        sound.node.port.postMessage({ start: true });
      },
      wavecaughtup(times) {
        run.catchups = times;
      },
      wavereset() {
        sound.node.port.postMessage({ reset: true });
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
        document.removeEventListener('visibilitychange', watch);
        document.removeEventListener('fullscreenchange', watch);
        if (sound) sound.context.close();
        if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
        stage.style.cursor = '';
        // The program's screen goes with it, as the desktop comes back.
        screen2d.fillStyle = '#000';
        screen2d.fillRect(0, 0, width, height);
        run.exitstatus = status;
        run.state = 'ended';
        endedtext.textContent = 'The show has ended.';
        endedpanel.hidden = false;
      },
    };
    return page;
  }

  async function start() {
    startpanel.hidden = true;
    endedpanel.hidden = true;
    run.state = 'starting';
    run.runs += 1;
    run.flips = run.missed = run.blocks = run.underruns = run.catchups = 0;
    run.lost = null;
    run.exitstatus = null;
    fullscreened = false;
    // Both want the click itself: full screen first, then the sound.
    if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
    const sound = await opensound();
    let image;
    try {
      image = await wasm;
    } catch (error) {
      run.state = 'ended';
      endedtext.textContent = 'The show could not be loaded (' + error.message + ').';
      endedpanel.hidden = false;
      return;
    }
    run.sound = sound !== null;
    run.state = 'running';
    createamberquillon({ wasmBinary: image, aqpage: makepage(image, sound) });
  }

  startbutton.addEventListener('click', start);
  document.getElementById('again').addEventListener('click', start);
})();
