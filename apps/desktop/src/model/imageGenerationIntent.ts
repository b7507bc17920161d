// Whether a request asks for a generated picture, an exact educational
// visual (which the ordinary run draws locally), or neither.

export type ImageIntent = "generative-image" | "exact-educational-visual" | "none";

const subjectWords = /插画|海报|封面|场景图|头像|壁纸|宣传图|概念图|故事配图|卡通图|写真|照片/u;
const exactVisuals =
  /函数图像|函数曲线|函数图|三角函数[^\n]{0,6}图|坐标系|坐标图|几何图|流程图|思维导图|知识地图|知识图谱|折线图|柱状图|饼图|统计图|数据图表|曲线图/u;
const creationPhrase =
  /(?:生成|画|绘制|制作|创作|设计|做)[一1]?[张幅个]?[^。！？\n]{0,40}?(?:图片|图像|插画|海报|封面|场景图|头像|壁纸|宣传图|配图|照片)/u;

export function detectImageIntent(requestText: string): ImageIntent {
  const text = requestText.normalize("NFKC").trim();
  if (text === "") return "none";
  const creation = creationPhrase.test(text);
  if (creation && subjectWords.test(text)) return "generative-image";
  if (exactVisuals.test(text)) return "exact-educational-visual";
  return creation ? "generative-image" : "none";
}
