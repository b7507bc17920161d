// What the family reads beside the answer while the model uses a tool.
export const toolProgressLabels: Readonly<Record<string, string>> = {
  "workspace.search": "正在当前学生的本地资料中搜索相关内容，搜索范围不会扩展到其他学生。",
  "workspace.read": "正在读取已经登记且与本次问题相关的资料，读取结果会继续接受来源校验。",
  "component.ensure-official": "正在校验并准备澄栎审核过的学习方法组件。",
  "capability.activate": "正在启用本次任务需要的已审核能力，权限范围不会因此扩大。",
  "artifact.propose": "正在把有长期价值的结果整理为可确认的成果草稿，原资料不会被修改。",
  "memory.update": "正在根据本轮明确证据更新一条待验证观察，之后仍可更正或撤销。",
  "memory.delete": "正在处理已明确确认的记忆调整请求，并保留审计记录。",
  "vocabulary.add": "正在把需要后续复习的词汇加入当前学生的单词记录。",
  "english.lexicon.lookup": "正在查询英语词汇释义、用法和适合当前学习阶段的例句。",
};

export function toolProgressLabel(toolName: string): string {
  return Object.hasOwn(toolProgressLabels, toolName) ? toolProgressLabels[toolName]! : "正在调用本次任务已审核的辅助能力，完成后会继续组织回答。";
}
