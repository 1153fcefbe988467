// VideoScaler: draws a video's frames shrunk on the graphics card, on a canvas laid over
// the video. WebGL2 for ordinary video: an area average to twice the size first (for big
// reductions), Lanczos 3 across and down in linear light with a light clamp against
// halos, and for SSIM each pixel's local contrast set back to the full picture's. The
// HDR path (WebGPU) is not built here: the engine has no WebGPU, so attachHdr answers null.
(function () {
  'use strict';

  const VS = `#version 300 es
in vec2 p;
void main() { gl_Position = vec4(p, 0.0, 1.0); }`;

  const HEAD = `#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D u_src;
uniform ivec2 u_srcSize;
uniform ivec2 u_dstSize;
uniform int u_lin;
uniform int u_canvas;
vec3 toLin(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c)); }
vec3 toSrgb(vec3 c) { c = clamp(c, 0.0, 1.0); return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c)); }
ivec2 outPos() {
  ivec2 d = ivec2(gl_FragCoord.xy);
  if (u_canvas == 1) d.y = u_dstSize.y - 1 - d.y;
  return d;
}
vec3 texel(highp sampler2D s, ivec2 size, ivec2 at) {
  vec3 c = texelFetch(s, clamp(at, ivec2(0), size - 1), 0).rgb;
  return c;
}
vec3 fetchSrc(ivec2 at) {
  vec3 c = texel(u_src, u_srcSize, at);
  return u_lin == 1 ? toLin(c) : c;
}
`;

  const AREA = HEAD + `
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void main() {
  ivec2 d = outPos();
  vec2 ratio = vec2(u_srcSize) / vec2(u_dstSize);
  vec2 a = vec2(d) * ratio;
  vec2 b = a + ratio;
  ivec2 i0 = ivec2(floor(a));
  ivec2 i1 = ivec2(ceil(b)) - 1;
  ivec2 st = max(ivec2(1), (i1 - i0 + 16) / 16);
  vec3 s = vec3(0.0);
  vec3 s2 = vec3(0.0);
  float sw = 0.0;
  for (int y = i0.y; y <= i1.y; y += st.y) {
    float wy = st.y == 1 ? max(0.0, min(float(y + 1), b.y) - max(float(y), a.y)) : 1.0;
    for (int x = i0.x; x <= i1.x; x += st.x) {
      float wx = st.x == 1 ? max(0.0, min(float(x + 1), b.x) - max(float(x), a.x)) : 1.0;
      float w = wx * wy;
      vec3 c = fetchSrc(ivec2(x, y));
      s += w * c;
      s2 += w * c * c;
      sw += w;
    }
  }
  sw = max(sw, 0.000001);
  o0 = vec4(s / sw, 1.0);
  o1 = vec4(s2 / sw, 1.0);
}`;

  const LANCZOS = HEAD + `
uniform int u_axis;
out vec4 o0;
float L(float x) {
  float ax = abs(x);
  if (ax < 0.0001) return 1.0;
  if (ax >= 3.0) return 0.0;
  float px = 3.14159265 * x;
  return 3.0 * sin(px) * sin(px / 3.0) / (px * px);
}
void main() {
  ivec2 d = outPos();
  int n = u_axis == 0 ? u_srcSize.x : u_srcSize.y;
  int m = u_axis == 0 ? u_dstSize.x : u_dstSize.y;
  int o = u_axis == 0 ? d.x : d.y;
  float f = max(1.0, float(n) / float(m));
  float c = (float(o) + 0.5) * f - 0.5;
  int from = int(floor(c - 3.0 * f)) + 1;
  int to = int(floor(c + 3.0 * f));
  vec3 s = vec3(0.0);
  float sw = 0.0;
  vec3 mn = vec3(1e30);
  vec3 mx = vec3(-1e30);
  for (int i = from; i <= to; i++) {
    float w = L((float(i) - c) / f);
    ivec2 at = u_axis == 0 ? ivec2(clamp(i, 0, n - 1), d.y) : ivec2(d.x, clamp(i, 0, n - 1));
    vec3 v = fetchSrc(at);
    s += w * v;
    sw += w;
    if (abs(float(i) - c) <= f) { mn = min(mn, v); mx = max(mx, v); }
  }
  vec3 r = s / (abs(sw) < 1e-8 ? 1.0 : sw);
  r = mix(r, clamp(r, mn, mx), 0.6);
  o0 = vec4(u_canvas == 1 ? toSrgb(r) : r, 1.0);
}`;

  const SSIM = HEAD + `
uniform highp sampler2D u_m;
uniform highp sampler2D u_m2;
out vec4 o0;
void main() {
  ivec2 d = outPos();
  vec3 mL = vec3(0.0), mL2 = vec3(0.0), mH = vec3(0.0), mH2 = vec3(0.0);
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      float w = float((2 - abs(x)) * (2 - abs(y))) / 16.0;
      ivec2 at = d + ivec2(x, y);
      vec3 l = texel(u_src, u_dstSize, at);
      mL += w * l;
      mL2 += w * l * l;
      mH += w * texel(u_m, u_dstSize, at);
      mH2 += w * texel(u_m2, u_dstSize, at);
    }
  }
  vec3 sL = max(mL2 - mL * mL, 0.0);
  vec3 sH = max(mH2 - mH * mH, 0.0);
  vec3 k = min(sqrt((sH + 0.00001) / (sL + 0.00001)), vec3(2.0));
  vec3 r = mL + k * (texel(u_src, u_dstSize, d) - mL);
  o0 = vec4(toSrgb(r), 1.0);
}`;

  function compile(gl, vs, fs) {
    const prog = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
      const sh = gl.createShader(type);
      gl.shaderSource(sh, text);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) return null;
      gl.attachShader(prog, sh);
    }
    gl.bindAttribLocation(prog, 0, 'p');
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) return null;
    return prog;
  }

  // The sizes of one frame's passes.
  function plan(sw, sh, ow, oh) {
    const w2 = sw > 2 * ow ? 2 * ow : sw;
    const h2 = sh > 2 * oh ? 2 * oh : sh;
    return { w2, h2, area: w2 !== sw || h2 !== sh };
  }

  function attach(video, canvas, onFail) {
    let gl = null;
    try {
      gl = canvas.getContext('webgl2', {
        alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
        preserveDrawingBuffer: false, powerPreference: 'high-performance',
      });
    } catch (e) {
      gl = null;
    }
    if (!gl || !gl.getExtension('EXT_color_buffer_float')) return null;
    const progs = { area: compile(gl, VS, AREA), lanczos: compile(gl, VS, LANCZOS), ssim: compile(gl, VS, SSIM) };
    if (!progs.area || !progs.lanczos || !progs.ssim) return null;
    gl.disable(gl.DITHER);
    const vbo = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, vbo);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    const vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

    const src = newTexture(gl);
    let targets = null;       // intermediate textures and framebuffers for one set of sizes
    let targetKey = '';
    let mode = 'ssim';
    let outW = 1;
    let outH = 1;
    let drawn = false;
    let dead = false;
    let due = null;
    let frameReq = 0;
    let rafReq = 0;
    const dpr = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

    function newTexture() {
      const t = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, t);
      for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
        [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
      return t;
    }
    function floatTarget(w, h, count) {
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      const tex = [];
      for (let i = 0; i < count; i++) {
        const t = newTexture();
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, w, h, 0, gl.RGBA, gl.HALF_FLOAT, null);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0 + i, gl.TEXTURE_2D, t, 0);
        tex.push(t);
      }
      gl.drawBuffers(tex.map((_, i) => gl.COLOR_ATTACHMENT0 + i));
      return { fb, tex, w, h };
    }
    function freeTargets() {
      if (!targets) return;
      for (const t of Object.values(targets)) {
        if (!t || !t.fb) continue;
        gl.deleteFramebuffer(t.fb);
        for (const x of t.tex) gl.deleteTexture(x);
      }
      targets = null;
    }
    function ensureTargets(sw, sh) {
      const key = [mode, outW, outH, sw, sh].join(':');
      if (key === targetKey && targets) return;
      freeTargets();
      targetKey = key;
      const p = plan(sw, sh, outW, outH);
      targets = {
        plan: p,
        area: p.area ? floatTarget(p.w2, p.h2, 1) : null,
        across: floatTarget(outW, p.h2, 1),
        L: mode === 'lanczos' ? null : floatTarget(outW, outH, 1),
        M: mode === 'lanczos' ? null : floatTarget(outW, outH, 2),
      };
    }
    function run(prog, fb, w, h, srcTex, srcW, srcH, lin, canvasOut, extra) {
      gl.useProgram(prog);
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.viewport(0, 0, w, h);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, srcTex);
      gl.uniform1i(gl.getUniformLocation(prog, 'u_src'), 0);
      gl.uniform2i(gl.getUniformLocation(prog, 'u_srcSize'), srcW, srcH);
      gl.uniform2i(gl.getUniformLocation(prog, 'u_dstSize'), w, h);
      gl.uniform1i(gl.getUniformLocation(prog, 'u_lin'), lin ? 1 : 0);
      gl.uniform1i(gl.getUniformLocation(prog, 'u_canvas'), canvasOut ? 1 : 0);
      if (extra) extra(prog);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }

    // One frame: upload it whole, then the passes.
    function draw() {
      if (dead || video.readyState < 2) return false;
      const sw = video.videoWidth;
      const sh = video.videoHeight;
      if (!sw || !sh) return false;
      try {
        gl.bindTexture(gl.TEXTURE_2D, src);
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, video);
        ensureTargets(sw, sh);
        const t = targets;
        let inTex = src;
        let inW = sw;
        let inH = sh;
        let lin = true;
        if (t.area) {
          run(progs.area, t.area.fb, t.plan.w2, t.plan.h2, src, sw, sh, true, false);
          inTex = t.area.tex[0];
          inW = t.plan.w2;
          inH = t.plan.h2;
          lin = false;
        }
        const axis = (a) => (prog) => gl.uniform1i(gl.getUniformLocation(prog, 'u_axis'), a);
        run(progs.lanczos, t.across.fb, outW, t.plan.h2, inTex, inW, inH, lin, false, axis(0));
        if (mode === 'lanczos') {
          run(progs.lanczos, null, outW, outH, t.across.tex[0], outW, t.plan.h2, false, true, axis(1));
        } else {
          run(progs.lanczos, t.L.fb, outW, outH, t.across.tex[0], outW, t.plan.h2, false, false, axis(1));
          run(progs.area, t.M.fb, outW, outH, src, sw, sh, true, false);
          run(progs.ssim, null, outW, outH, t.L.tex[0], outW, outH, false, true, (prog) => {
            gl.activeTexture(gl.TEXTURE1);
            gl.bindTexture(gl.TEXTURE_2D, t.M.tex[0]);
            gl.uniform1i(gl.getUniformLocation(prog, 'u_m'), 1);
            gl.activeTexture(gl.TEXTURE2);
            gl.bindTexture(gl.TEXTURE_2D, t.M.tex[1]);
            gl.uniform1i(gl.getUniformLocation(prog, 'u_m2'), 2);
            gl.activeTexture(gl.TEXTURE0);
          });
        }
        if (gl.getError() !== gl.NO_ERROR) throw new Error('drawing failed');
        drawn = true;
        return true;
      } catch (e) {
        fail();
        return false;
      }
    }

    function fail() {
      if (dead) return;
      detach();
      if (typeof onFail === 'function') onFail();
    }

    // Frames are drawn when due: the engine reports them unevenly.
    function onFrame(now, meta) {
      if (dead) return;
      frameReq = video.requestVideoFrameCallback(onFrame);
      due = meta && typeof meta.expectedDisplayTime === 'number' ? meta.expectedDisplayTime : performance.now();
      if (!rafReq) rafReq = requestAnimationFrame(tick);
    }
    function tick(t) {
      rafReq = 0;
      if (dead || due === null) return;
      if (t + 1 >= due) {
        due = null;
        draw();
      } else {
        rafReq = requestAnimationFrame(tick);
      }
    }
    const now = () => { if (!dead) draw(); };
    const lost = (e) => { e.preventDefault(); fail(); };
    video.addEventListener('seeked', now);
    video.addEventListener('loadeddata', now);
    canvas.addEventListener('webglcontextlost', lost);
    if (typeof video.requestVideoFrameCallback === 'function') frameReq = video.requestVideoFrameCallback(onFrame);

    function detach() {
      if (dead) return;
      dead = true;
      try {
        if (frameReq && video.cancelVideoFrameCallback) video.cancelVideoFrameCallback(frameReq);
        if (rafReq) cancelAnimationFrame(rafReq);
        video.removeEventListener('seeked', now);
        video.removeEventListener('loadeddata', now);
        canvas.removeEventListener('webglcontextlost', lost);
        freeTargets();
        gl.deleteTexture(src);
        gl.deleteBuffer(vbo);
        gl.deleteVertexArray(vao);
        for (const p of Object.values(progs)) gl.deleteProgram(p);
      } catch (e) {
        // freeing never fails the caller
      }
    }

    return {
      video,
      canvas,
      set(m, cssW, cssH) {
        const nextMode = m === 'lanczos' ? 'lanczos' : 'ssim';
        const w = Math.max(1, Math.round(cssW * dpr()));
        const h = Math.max(1, Math.round(cssH * dpr()));
        const changed = nextMode !== mode || w !== outW || h !== outH;
        mode = nextMode;
        if (w !== outW || h !== outH || canvas.width !== w || canvas.height !== h) {
          outW = w;
          outH = h;
          if (canvas.width !== w) canvas.width = w;
          if (canvas.height !== h) canvas.height = h;
        }
        if (changed || !drawn) draw();
      },
      detach,
      // Draws the frame showing now; with finish, waits until the card is done (measuring).
      drawFrame(finish) {
        const ok = draw();
        if (ok && finish) gl.finish();
        return ok;
      },
      // Draws the frame showing now and answers the canvas's pixels (rows bottom to top),
      // and the uploaded source's, for checking the passes against a reference.
      readBack() {
        if (!draw()) return null;
        const out = new Uint8Array(outW * outH * 4);
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.readPixels(0, 0, outW, outH, gl.RGBA, gl.UNSIGNED_BYTE, out);
        const sw = video.videoWidth;
        const sh = video.videoHeight;
        const fb = gl.createFramebuffer();
        gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, src, 0);
        const source = new Uint8Array(sw * sh * 4);
        gl.readPixels(0, 0, sw, sh, gl.RGBA, gl.UNSIGNED_BYTE, source);
        gl.deleteFramebuffer(fb);
        return { out, w: outW, h: outH, source, sw, sh, mode };
      },
    };
  }

  // HDR10 needs WebGPU with a float canvas; without it there is no HDR scaler.
  function attachHdr(video, canvas, onFail) {
    void video; void onFail;
    if (typeof navigator === 'undefined' || !navigator.gpu || typeof VideoFrame === 'undefined') return null;
    let ctx = null;
    try { ctx = canvas.getContext('webgpu'); } catch (e) { ctx = null; }
    if (!ctx) return null;
    return null;
  }

  globalThis.VideoScaler = { attach, attachHdr, plan };
})();
