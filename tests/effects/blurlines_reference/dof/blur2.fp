// The vertical half of the blur in its plain form, then the grade: green and blue squared, red
// taken six tenths of the way to its square, r x (0.4 + 0.6 r), all times a ground that runs
// from warm light grey at the middle of the screen to dark in its corners with the square of
// the distance.
#version 120

uniform sampler2D Framebuffer;

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int k = -12; k <= 12; ++k) {
        float w = exp(-float(k * k) / (2.0 * 4.5 * 4.5));
        sum += texture2D(Framebuffer, uv + vec2(0.0, float(k) / 512.0)) * w;
        total += w;
    }
    vec4 c = sum / total;
    vec3 graded = vec3(c.r * (0.4 + 0.6 * c.r), c.g * c.g, c.b * c.b);
    // On screen the picture is 1024 x 691 pixels (the 0.9 band of 768 rows).
    vec2 fromMiddle = (uv - 0.5) * vec2(1024.0, 691.2);
    vec2 corner = vec2(512.0, 345.6);
    float edge = dot(fromMiddle, fromMiddle) / dot(corner, corner);
    vec3 ground = mix(vec3(0.90, 0.86, 0.80), vec3(0.34, 0.29, 0.27), edge);
    gl_FragColor = vec4(graded * ground, c.a);
}
