// The pig's skin: the "Base" texture lit per pixel by the scene's two point lights as the
// scene renderer left them in the fixed-function state (eye-space position and diffuse colour
// of gl_LightSource[0] and [1]). Wrapped diffuse for a soft terminator, a broad, faint
// highlight in each light's colour and a thin rim of the key light along the silhouette. Only
// the lights' position and diffuse colour are read: the renderer sets nothing else, so the
// other light and material parameters hold whatever earlier drawing left there.
// Toward the floor the pig darkens: the light the ground would block and the shadow it stands
// in grow toward the hooves and under the belly, so that it stands on something.
#version 110

uniform sampler2D Base;

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying float height;
varying float upness;

const float kAmbient = 0.16;
const float kWrap = 0.3;
const float kShininess = 18.0;
const float kSpecular = 0.22;
const float kRim = 0.28;
const float kFeetShade = 0.3;      // light left at the floor
const float kFeetReach = 0.5;      // height up to which the floor shades
const float kUnderShade = 0.45;    // light left on faces that look straight down

// Adds the diffuse and the specular contribution of one point light.
void addLight(vec4 position, vec3 colour, vec3 n, vec3 v, inout vec3 diffuse, inout vec3 specular)
{
    vec3 l = normalize(position.xyz - eyePosition * position.w);
    float facing = dot(n, l);
    diffuse += colour * max((facing + kWrap) / (1.0 + kWrap), 0.0);
    if (facing > 0.0) {
        vec3 h = normalize(l + v);
        specular += colour * (kSpecular * pow(max(dot(n, h), 0.0), kShininess));
    }
}

void main()
{
    vec3 n = normalize(eyeNormal);
    vec3 v = normalize(-eyePosition);
    // Seen from behind (a thin part turned away): light the side that faces the eye.
    if (dot(n, v) < 0.0)
        n = -n;

    vec3 diffuse = vec3(kAmbient);
    vec3 specular = vec3(0.0);
    addLight(gl_LightSource[0].position, gl_LightSource[0].diffuse.rgb, n, v, diffuse, specular);
    addLight(gl_LightSource[1].position, gl_LightSource[1].diffuse.rgb, n, v, diffuse, specular);

    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * kRim;
    vec3 skin = texture2D(Base, gl_TexCoord[0].st).rgb;
    float ground = mix(kFeetShade, 1.0, smoothstep(0.0, kFeetReach, height));
    float under = mix(kUnderShade, 1.0, smoothstep(-0.9, 0.2, upness));
    vec3 colour = (skin * diffuse + specular + rim * gl_LightSource[0].diffuse.rgb) * (ground * under);
    gl_FragColor = vec4(colour, 1.0);
}
