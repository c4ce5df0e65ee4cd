// The tubes' look in its plain form: nothing beyond time x 120 segments along the tube, nothing
// on the far side of a tube, a six-segment fade-in before the front, and the current colour
// shaded round across the tube by the eye and light 0, with a sheen along its middle.
#version 110

uniform float time;

varying vec3 eyePosition;
varying vec3 eyeNormal;

void main()
{
    float ahead = time * 120.0 - gl_TexCoord[0].p;
    vec3 n = normalize(eyeNormal);
    float facing = dot(n, normalize(-eyePosition));
    if (ahead < 0.0 || facing < -0.05)
        discard;
    vec4 light = gl_LightSource[0].position;
    float diffuse = max(dot(n, normalize(light.xyz - eyePosition * light.w)), 0.0);
    float front = max(facing, 0.0);
    vec3 lit = gl_Color.rgb * (0.45 + 0.55 * front) * (0.55 + 0.45 * diffuse) + vec3(0.3 * pow(front, 8.0));
    // Blue: how far out of focus (its fourth root), 0 up to 4 units from the eye, 1 from 6.5 on.
    float defocus = sqrt(sqrt(clamp((-eyePosition.z - 4.0) / 2.5, 0.0, 1.0)));
    gl_FragColor = vec4(clamp(lit.rg, 0.0, 1.0), defocus, gl_Color.a * clamp(ahead / 6.0, 0.0, 1.0));
}
