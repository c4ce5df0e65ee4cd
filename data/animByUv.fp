// Tubes that grow out: everything beyond `time` x kSegmentsPerTime segments along the tube is
// not drawn yet, the last few segments before that point fade in, the rest is the current
// colour lit by light 0.
#version 110

uniform float time;

varying vec3 eyeNormal;
varying vec3 toLight;

const float kSegmentsPerTime = 120.0;
const float kTipSegments = 6.0;

void main()
{
    float revealed = time * kSegmentsPerTime;
    float along = gl_TexCoord[0].p;
    if (along > revealed)
        discard;
    vec3 n = normalize(eyeNormal);
    vec3 l = normalize(toLight);
    float diffuse = max(dot(n, l), 0.0);
    vec3 lit = gl_Color.rgb * (0.4 + 0.6 * diffuse * gl_LightSource[0].diffuse.rgb);
    float tip = clamp((revealed - along) / kTipSegments, 0.0, 1.0);
    gl_FragColor = vec4(lit, gl_Color.a * tip);
}
