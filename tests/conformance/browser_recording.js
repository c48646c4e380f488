// The page of browser_recording.py: a canvas and WebAudio sound recorded by
// MediaRecorder, as a web page's screen or camera recorder does it. Each
// frame carries the barcode of its time since the recording started (the
// sources' 14-bit strip along the bottom 16 rows), every whole second is a
// white frame, and the sound is make_sources.sh's: quiet noise with a 30-ms
// sweep on every whole second.
const kRate = 48000;

function tableSound(seconds) {
  const samples = new Float32Array(Math.ceil(seconds * kRate));
  for (let i = 0; i < samples.length; ++i) {
    const t = (i / kRate) % 1;
    const beep = t < 0.03 ? 0.6 * Math.sin(2 * Math.PI * (500 * t + 41666.6667 * t * t)) : 0;
    samples[i] = 0.1 * (2 * Math.random() - 1) + beep;
  }
  return samples;
}

function drawFrame(context, ms) {
  context.fillStyle = ms % 1000 < 33 ? "#fff" : `hsl(${(ms / 20) % 360}, 60%, 50%)`;
  context.fillRect(0, 0, 160, 104);
  context.fillStyle = "#000";
  context.fillRect(0, 104, 160, 16);
  context.fillStyle = "#fff";
  for (let k = 0; k < 14; ++k) {
    if ((ms >> k) & 1) context.fillRect(3 + 11 * k, 104, 11, 16);
  }
}

function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Records `seconds` into one file of each MIME type, all of one stream, and
// calls the page binding recordingStarted when the recorders start. Answers
// each file in base64.
async function record(types, seconds) {
  const canvas = document.createElement("canvas");
  canvas.width = 160;
  canvas.height = 120;
  document.body.appendChild(canvas);
  const context = canvas.getContext("2d");
  const stream = canvas.captureStream(0);
  const picture = stream.getVideoTracks()[0];

  const audio = new AudioContext({sampleRate: kRate});
  await audio.resume();
  const buffer = audio.createBuffer(1, Math.ceil((seconds + 1) * kRate), kRate);
  buffer.copyToChannel(tableSound(seconds + 1), 0);
  const sound = audio.createBufferSource();
  sound.buffer = buffer;
  const destination = audio.createMediaStreamDestination();
  sound.connect(destination);
  stream.addTrack(destination.stream.getAudioTracks()[0]);

  const recordings = types.map((mimeType) => {
    if (!MediaRecorder.isTypeSupported(mimeType)) throw new Error(`${mimeType} cannot be recorded`);
    const recorder = new MediaRecorder(stream, {mimeType});
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    return {recorder, chunks, stopped};
  });

  const start = performance.now();
  const draw = () => {
    drawFrame(context, Math.round(performance.now() - start));
    picture.requestFrame();
  };
  sound.start();
  // A timeslice, as recorders that upload or save as they go use.
  for (const {recorder} of recordings) recorder.start(1000);
  draw();
  const timer = setInterval(draw, 1000 / 30);
  recordingStarted("");
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  clearInterval(timer);
  for (const {recorder} of recordings) recorder.stop();
  const files = [];
  for (const {chunks, stopped} of recordings) {
    await stopped;
    files.push(base64Of(new Uint8Array(await new Blob(chunks).arrayBuffer())));
  }
  return files;
}
