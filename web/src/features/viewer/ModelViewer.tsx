// The 3D preview of a built scene (a GLB file's bytes), loaded on first use. Nothing is fetched: the loader gets
// the bytes themselves, and a file that points at outside resources fails to load instead.
import { Loader2, RotateCcw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
    ACESFilmicToneMapping,
    Box3,
    BufferGeometry,
    LoadingManager,
    Material,
    PerspectiveCamera,
    PMREMGenerator,
    Scene,
    SkinnedMesh,
    SRGBColorSpace,
    Texture,
    WebGLRenderer,
    type Object3D,
} from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";

import { logger } from "@/bindings/logger";

import { frameBox } from "./framing";

const MAX_PIXEL_RATIO = 2;

// Performance marks of a model's way to the screen, read by the viewer benchmark. The page keeps every mark until
// it is cleared: only the latest model's are kept.
export const mark = (stage: string) => {
    const name = `quorvel-model-${stage}`;
    performance.clearMarks(name);
    performance.mark(name);
};
const ENVIRONMENT_BLUR = 0.04;

function disposeTexture(texture: Texture) {
    texture.dispose();
    // A decoded image of the model's own (a bitmap) holds its pixels until it is closed or collected, and the
    // collector does not count them: close it now.
    const image: unknown = texture.image;
    if (typeof ImageBitmap !== "undefined" && image instanceof ImageBitmap) image.close();
}

function disposeMaterial(material: Material) {
    for (const value of Object.values(material)) {
        if (value instanceof Texture) disposeTexture(value);
    }
    material.dispose();
}

type Drawable = Object3D & { geometry?: BufferGeometry; material?: Material | Material[] };

/** Frees every geometry, material, texture and skeleton under `root`: meshes, but also lines and points. */
export function disposeObject(root: Object3D) {
    root.traverse((object) => {
        const drawable = object as Drawable;
        if (drawable.geometry instanceof BufferGeometry) drawable.geometry.dispose();
        const materials = drawable.material === undefined ? [] : Array.isArray(drawable.material) ? drawable.material : [drawable.material];
        for (const material of materials) if (material instanceof Material) disposeMaterial(material);
        if (object instanceof SkinnedMesh) object.skeleton.dispose();
    });
}

/** Only the GLB's own bytes may be read: any other address (a file beside it, the network) is refused. */
function selfContainedManager(): LoadingManager {
    const manager = new LoadingManager();
    manager.setURLModifier((url) => (url.startsWith("data:") || url.startsWith("blob:") ? url : "data:,refused"));
    return manager;
}

type Stage = {
    scene: Scene;
    camera: PerspectiveCamera;
    controls: OrbitControls;
    /** Draws the scene at the next frame. */
    request: () => void;
};

/** A renderer lent to one viewer, with the room lighting made for it. */
export type Lent = { renderer: WebGLRenderer; environment: Texture; giveBack(): void };

type Made = { renderer: WebGLRenderer; environment: Texture; free(): void };

function makeRenderer(): Made {
    const renderer = new WebGLRenderer({ antialias: true, alpha: true });
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO));
    renderer.outputColorSpace = SRGBColorSpace;
    renderer.toneMapping = ACESFilmicToneMapping;
    renderer.setClearColor(0x000000, 0);
    renderer.domElement.dataset.testid = "model-viewer-canvas";
    const pmrem = new PMREMGenerator(renderer);
    const room = new RoomEnvironment();
    const environment = pmrem.fromScene(room, ENVIRONMENT_BLUR).texture;
    disposeObject(room);
    pmrem.dispose();
    const free = () => {
        environment.dispose();
        // A lost context keeps its drawing buffers until the canvas is collected: shrink them first.
        renderer.setSize(1, 1, false);
        renderer.dispose();
        // The page may only hold a few WebGL contexts: give this one back now rather than at collection.
        renderer.forceContextLoss();
        renderer.domElement.remove();
    };
    return { renderer, environment, free };
}

/**
 * The page's renderers. A WebGL context made per preview and lost on closing lives on (with its drawing buffers)
 * until the page's collector finds its canvas, so a day of previews would pile them up: one renderer is kept for
 * the page and lent to each viewer in turn. A second viewer shown at the same time gets one of its own, freed when
 * it closes. `make` is replaceable for tests.
 */
export class Renderers {
    #kept: (Made & { lent: boolean }) | null = null;
    readonly #make: typeof makeRenderer;

    constructor(make: typeof makeRenderer = makeRenderer) {
        this.#make = make;
    }

    /** A renderer for one viewer; throws when the page can make none (no WebGL). */
    borrow(): Lent {
        const kept = this.#kept;
        if (kept && kept.renderer.getContext().isContextLost()) {
            kept.free();
            this.#kept = null;
        }
        if (this.#kept === null) this.#kept = { ...this.#make(), lent: false };
        const own = this.#kept;
        if (own.lent) {
            const { renderer, environment, free } = this.#make();
            return { renderer, environment, giveBack: free };
        }
        own.lent = true;
        return {
            renderer: own.renderer,
            environment: own.environment,
            giveBack: () => {
                own.lent = false;
                const { renderer } = own;
                // What the last frame drew is held by the renderer's lists until it draws again: clear them, so the
                // closed model can be collected, and shrink the drawing buffers while nothing is shown.
                renderer.renderLists.dispose();
                renderer.setSize(1, 1, false);
                renderer.domElement.remove();
            },
        };
    }

    /** Frees the kept renderer (tests, or a page that wants its context back). */
    clear(): void {
        this.#kept?.free();
        this.#kept = null;
    }
}

const renderers = new Renderers();

/**
 * `bytes` is null while the file is still being read: the renderer and the lighting are made meanwhile, so the
 * model only has to be parsed and drawn once its bytes arrive.
 */
export default function ModelViewer({ bytes }: { bytes: Uint8Array | null }) {
    const { t } = useTranslation();
    const host = useRef<HTMLDivElement>(null);
    const reset = useRef<() => void>(() => {});
    const [stage, setStage] = useState<Stage | null>(null);
    const [failed, setFailed] = useState(false);
    const modelAdded = useRef(false);

    useEffect(() => {
        const element = host.current;
        if (!element) return;
        let lent: Lent;
        try {
            lent = renderers.borrow();
        } catch {
            setFailed(true);
            return;
        }
        const { renderer } = lent;
        element.appendChild(renderer.domElement);

        const scene = new Scene();
        scene.environment = lent.environment;
        mark("environment");

        const camera = new PerspectiveCamera(40, 1, 0.01, 1000);
        const controls = new OrbitControls(camera, renderer.domElement);
        controls.enableDamping = true;
        controls.screenSpacePanning = true;

        // Drawn only when something changed: the view (the controls' damping keeps it changing for a while after
        // the pointer stops), the size or the model. A model of millions of triangles drawn every frame would keep
        // a software renderer busy for nothing.
        let frame = 0;
        let alive = true;
        const draw = () => {
            frame = 0;
            controls.update();
            renderer.render(scene, camera);
            if (modelAdded.current) {
                modelAdded.current = false;
                mark("first-frame");
            }
        };
        const request = () => {
            if (alive && frame === 0) frame = requestAnimationFrame(draw);
        };
        controls.addEventListener("change", request);

        const resize = () => {
            const width = element.clientWidth || 1;
            const height = element.clientHeight || 1;
            renderer.setSize(width, height, false);
            renderer.domElement.style.width = "100%";
            renderer.domElement.style.height = "100%";
            camera.aspect = width / height;
            camera.updateProjectionMatrix();
            request();
        };
        resize();
        const observer = new ResizeObserver(resize);
        observer.observe(element);
        setStage({ scene, camera, controls, request });

        return () => {
            alive = false;
            cancelAnimationFrame(frame);
            setStage(null);
            observer.disconnect();
            controls.removeEventListener("change", request);
            controls.dispose();
            lent.giveBack();
        };
    }, []);

    useEffect(() => {
        if (!stage || !bytes) return;
        const { scene, camera, controls, request } = stage;
        mark("viewer-start");
        let model: Object3D | null = null;
        let alive = true;

        // The loader reads a whole buffer: a view on part of one is copied out, a whole one is used as it is.
        const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
        const buffer = (whole ? bytes.buffer : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)) as ArrayBuffer;
        new GLTFLoader(selfContainedManager()).parse(
            buffer,
            "",
            (gltf) => {
                if (!alive) {
                    disposeObject(gltf.scene);
                    return;
                }
                mark("parsed");
                model = gltf.scene;
                scene.add(model);
                const box = new Box3().setFromObject(model);
                reset.current = () => {
                    const framing = frameBox(box, camera.fov, camera.aspect);
                    controls.target.copy(framing.target);
                    camera.near = framing.near;
                    camera.far = framing.far;
                    camera.position.copy(framing.position);
                    camera.updateProjectionMatrix();
                    controls.update();
                };
                reset.current();
                modelAdded.current = true;
                request();
            },
            (error) => {
                logger.warn("Preview model failed to load", { error: String(error) });
                if (alive) setFailed(true);
            },
        );

        return () => {
            alive = false;
            if (model) {
                scene.remove(model);
                disposeObject(model);
                request();
            }
            reset.current = () => {};
        };
    }, [stage, bytes]);

    if (failed) {
        return (
            <p data-testid="model-viewer-failed" className="flex aspect-square w-full items-center justify-center rounded-md bg-muted p-4 text-center text-sm text-muted-foreground">
                {t("qo.preview.modelFailed")}
            </p>
        );
    }
    // The controls' hint goes under the view, never over the model.
    return (
        <div className="flex w-full flex-col gap-1">
            <div data-testid="model-viewer" className="relative aspect-square w-full overflow-hidden rounded-md bg-muted">
                <div ref={host} className="absolute inset-0" />
                {!bytes && (
                    <div data-testid="model-viewer-loading" className="absolute inset-0 flex items-center justify-center">
                        <Loader2 className="size-5 animate-spin text-muted-foreground" />
                    </div>
                )}
                <button
                    type="button"
                    title={t("qo.preview.resetView")}
                    aria-label={t("qo.preview.resetView")}
                    onClick={() => reset.current()}
                    className="absolute end-2 top-2 rounded-md bg-background/80 p-1"
                >
                    <RotateCcw className="size-4" />
                </button>
            </div>
            <p className="text-[11px] text-muted-foreground">{t("qo.preview.controls")}</p>
        </div>
    );
}
