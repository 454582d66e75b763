(function () {
  var canvas = document.createElement("canvas");
  var gl = canvas.getContext("webgl2") || canvas.getContext("webgl");
  if (!gl) return "no WebGL";
  var info = gl.getExtension("WEBGL_debug_renderer_info");
  var renderer = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  var text = renderer + " (" + gl.getParameter(gl.VERSION) + ")";
  var lose = gl.getExtension("WEBGL_lose_context");
  if (lose) lose.loseContext();
  return text;
})()
