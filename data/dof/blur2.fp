// Second half of the separable Gaussian blur: the same taps vertically over the horizontally
// blurred picture, so together they give a round, soft glow.
#version 120

uniform sampler2D Framebuffer;

// Taps 1.5 texels apart (sampled between texels by the linear filter) widen the kernel to a
// sigma of 4.5 texels without more taps.
const float kStep = 1.5 / 512.0;
const float kWeights[7] = float[7](0.1370, 0.1296, 0.1097, 0.0831, 0.0563, 0.0342, 0.0185);

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 sum = texture2D(Framebuffer, uv) * kWeights[0];
    for (int i = 1; i < 7; ++i) {
        vec2 offset = vec2(0.0, float(i) * kStep);
        sum += (texture2D(Framebuffer, uv + offset) + texture2D(Framebuffer, uv - offset)) * kWeights[i];
    }
    gl_FragColor = sum;
}
