// The horizontal half of the blur in its plain form: every texel within 12 of this one, each
// read at its centre and weighted by a Gaussian of sigma 4.5 texels.
#version 120

uniform sampler2D Framebuffer;

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int k = -12; k <= 12; ++k) {
        float w = exp(-float(k * k) / (2.0 * 4.5 * 4.5));
        sum += texture2D(Framebuffer, uv + vec2(float(k) / 512.0, 0.0)) * w;
        total += w;
    }
    gl_FragColor = sum / total;
}
