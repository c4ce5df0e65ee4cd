// First half of a separable Gaussian blur (sigma 4.5 texels, out to 12 texels each side):
// horizontal taps of the 512 x 512 picture on unit 0.
#version 120

uniform sampler2D Framebuffer;

// Each tap after the centre reads two neighbouring texels at once: placed between texels k and
// k + 1 in proportion to their Gaussian weights, the linear filter returns their weighted sum,
// so the kernel is the discrete Gaussian itself (no ripple from taps landing between texels
// at a stride of their own) and 13 fetches cover 25 texels.
const float kTexel = 1.0 / 512.0;
const float kCentre = 0.089133;
const float kOffsets[6] = float[6](1.481490, 3.456897, 5.432513, 7.408452, 9.384821, 11.361721);
const float kWeights[6] = float[6](0.167710, 0.131416, 0.084723, 0.044937, 0.019609, 0.007039);

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 sum = texture2D(Framebuffer, uv) * kCentre;
    for (int i = 0; i < 6; ++i) {
        vec2 offset = vec2(kOffsets[i] * kTexel, 0.0);
        sum += (texture2D(Framebuffer, uv + offset) + texture2D(Framebuffer, uv - offset)) * kWeights[i];
    }
    gl_FragColor = sum;
}
